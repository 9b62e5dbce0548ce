// Access to the admin page: a random secret made at each start, kept in a file that only the
// owner can read, and the check of each request against it (an Authorization: Bearer header,
// or the cookie that the first visit with ?token= sets), compared in constant time. Pure
// functions apart from MakeAdminToken and WriteSecretFile; safe from any thread.
#ifndef VORLYN_SMTPD_ADMIN_ACCESS_H_
#define VORLYN_SMTPD_ADMIN_ACCESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlyn::smtpd {

// The cookie that carries the token after the first visit.
inline constexpr std::string_view kAdminCookie = "vorlyn_admin";
// Bytes of randomness in a token; the token is their hex text (64 characters).
inline constexpr size_t kAdminTokenBytes = 32;

// A fresh token from /dev/urandom; empty (and *error) when no randomness can be read.
std::string MakeAdminToken(std::string* error);

// Replaces path with text, the file readable and writable by the owner only (mode 0600, also
// when an older file had another mode). False and *error on failure.
bool WriteSecretFile(const std::string& path, std::string_view text, std::string* error);

// Equal texts, in time that depends on the lengths only.
bool TokensEqual(std::string_view a, std::string_view b);

// The value of the named cookie in a Cookie header ("a=1; b=2"); empty when it is not there.
std::string CookieValue(std::string_view cookie_header, std::string_view name);

// How a request proved that it knows the token.
enum class AdminAccess { kDenied, kHeader, kCookie };

// Checks "Authorization: Bearer <token>" first, then the cookie. An empty token denies all.
AdminAccess CheckAdminAccess(std::string_view token, std::string_view authorization,
                             std::string_view cookie_header);

// The Set-Cookie value that keeps the token for this site's later requests.
std::string AdminCookieHeader(std::string_view token);

// True when the request's Host header names the loopback address the page is bound to (or
// "localhost") with its port, so that a page on another site cannot reach the server through
// a name that it re-points at 127.0.0.1.
bool IsAdminHost(std::string_view host_header, uint16_t port);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_ADMIN_ACCESS_H_
