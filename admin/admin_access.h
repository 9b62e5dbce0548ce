// Access to the admin page: a random secret made at each start, kept in a file that only the
// owner can read, and the check of each request against it: an Authorization: Bearer header
// with the token, or the cookie of a browser session that the first visit with ?token= opens.
// The cookie carries a fresh random session id that only this process knows, never the token
// (browsers send a host's cookies to all its ports). Secrets are compared in constant time.
// AdminSessions is internally locked; the rest are pure functions apart from MakeAdminToken; safe from any thread.
#ifndef VORLYN_ADMIN_ADMIN_ACCESS_H_
#define VORLYN_ADMIN_ADMIN_ACCESS_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/secret_file.h"

namespace vorlyn::admin {

// The cookie that carries the browser session's id after the first visit.
inline constexpr std::string_view kAdminCookie = "vorlyn_admin";
// Bytes of randomness in a token; the token is their hex text (64 characters).
inline constexpr size_t kAdminTokenBytes = 32;

// A fresh token from /dev/urandom; empty (and *error) when no randomness can be read.
std::string MakeAdminToken(std::string* error);

// Equal texts, in time that depends on the lengths only.
bool TokensEqual(std::string_view a, std::string_view b);

// The value of the named cookie in a Cookie header ("a=1; b=2"); empty when it is not there.
std::string CookieValue(std::string_view cookie_header, std::string_view name);

// Browser sessions opened with the token: random ids, each valid until it has not been used
// for kIdle, at most kMaxSessions (opening one more ends the least recently used).
class AdminSessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxSessions = 32;
  static constexpr std::chrono::hours kIdle{12};

  // A new session's id (64 hex digits); empty when no randomness can be read.
  std::string Open(Clock::time_point now);
  // True when id names a live session; the use keeps it alive.
  bool Use(std::string_view id, Clock::time_point now);

 private:
  struct Session {
    std::string id;
    Clock::time_point last_used;
  };
  std::mutex mu_;
  std::vector<Session> sessions_;  // Guarded by mu_.
};

// How a request proved that it knows the token.
enum class AdminAccess { kDenied, kHeader, kCookie };

// Checks "Authorization: Bearer <token>" first, then the session cookie. An empty token
// denies all.
AdminAccess CheckAdminAccess(std::string_view token, std::string_view authorization,
                             std::string_view cookie_header, AdminSessions& sessions,
                             AdminSessions::Clock::time_point now);

// The Set-Cookie value that keeps the browser session for this site's later requests.
std::string AdminCookieHeader(std::string_view session_id);

// True when the request's Host header names the loopback address the page is bound to (or
// "localhost") with its port, so that a page on another site cannot reach the server through
// a name that it re-points at 127.0.0.1.
bool IsAdminHost(std::string_view host_header, uint16_t port);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ADMIN_ACCESS_H_
