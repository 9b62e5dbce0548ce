// Access to the admin page: a random secret made at each start, kept in a file that only the
// owner can read, and the check of each request against it. A request proves itself with an
// Authorization: Bearer header only, carrying the token or the secret of a page session that
// the token opened. No cookie counts: browsers send a host's cookies to all of its ports, so
// any other local server the administrator visits would receive and could replay it; the page
// keeps its session secret in the tab's sessionStorage, which browsers keep apart per scheme,
// host and port. Secrets are compared in constant time.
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

// Bytes of randomness in a token; the token is their hex text (64 characters).
inline constexpr size_t kAdminTokenBytes = 32;

// A fresh token from /dev/urandom; empty (and *error) when no randomness can be read.
std::string MakeAdminToken(std::string* error);

// Equal texts, in time that depends on the lengths only.
bool TokensEqual(std::string_view a, std::string_view b);

// The credential of an "Authorization: Bearer <credential>" header (the scheme in any case);
// empty when the header is not of that form.
std::string_view BearerCredential(std::string_view authorization);

// Page sessions opened with the token: random ids, each valid until it has not been used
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
enum class AdminAccess { kDenied, kToken, kSession };

// Checks "Authorization: Bearer <credential>": the token itself, or the secret of a live
// session (whose use keeps it alive). Nothing else a request carries counts. An empty token
// denies all.
AdminAccess CheckAdminAccess(std::string_view token, std::string_view authorization,
                             AdminSessions& sessions, AdminSessions::Clock::time_point now);

// True when the request's Host header names the loopback address the page is bound to (or
// "localhost") with its port, so that a page on another site cannot reach the server through
// a name that it re-points at 127.0.0.1. When the connection itself comes from a loopback
// address, "localhost", "127.0.0.1" and "[::1]" with any port are taken too: the page reached
// through an SSH tunnel from another local port (a browser sends those names only to the
// machine it runs on, so no other site can use them).
bool IsAdminHost(std::string_view host_header, uint16_t port, bool loopback_peer = false);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ADMIN_ACCESS_H_
