/*
 * Makes random hex secrets, keeps the list of live page sessions, and judges a request by its
 * Authorization and Host headers. CheckAdminAccess takes the credential out of the header,
 * compares it with the token and only then looks it up in AdminSessions. IsAdminHost is a check of
 * its own that neither calls nor is called by the others. The session list is shared between
 * threads and touched only under its mutex. Time comes in as an argument, so expiry follows the
 * clock values callers pass. Failure shows as an empty text or a denial, not as an exception of
 * its own.
 */
#include "admin/admin_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorlyn::admin {
namespace {

// Strips spaces and tabs only. The result points into the caller's text, so that text must outlive
// it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Folds the letters A to Z alone, whatever the locale; other bytes must be equal.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Reads the full number of random bytes before it makes any text, so a caller gets a whole token
// or an empty one, never a short one.
std::string MakeAdminToken(std::string* error) {
  unsigned char bytes[kAdminTokenBytes];
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  while (fd >= 0 && got < sizeof bytes) {
    // A read may return fewer bytes than asked for, so each round continues behind what has
    // already arrived.
    const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    // A signal that interrupts the read is no failure: the same read is tried again. Any other
    // error, or the end of the data, ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  // Also catches a failed open, where the loop never ran and got is still 0.
  if (got != sizeof bytes) {
    if (error) *error = "cannot read /dev/urandom";
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // The high four bits come first, so the byte 0xaf becomes "af" and 32 bytes become 64
    // characters.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  std::memset(bytes, 0, sizeof bytes);
  return token;
}

bool TokensEqual(std::string_view a, std::string_view b) {
  // Texts of different length are told apart at once; only the contents are compared at a constant
  // pace.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Collects every differing bit and goes on to the end. Returning at the first difference would
    // let the time taken show how many leading bytes were right.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// Returns a view into the header text, so it is valid only as long as that text is.
std::string_view BearerCredential(std::string_view authorization) {
  authorization = Trim(authorization);
  constexpr std::string_view kBearer = "Bearer ";
  // The size must exceed the scheme and its blank, so something has to follow them. "Bearer " is
  // trimmed to 6 characters and falls out here; "Bearerabc" is long enough, but its seventh
  // character is no blank.
  if (authorization.size() <= kBearer.size() ||
      !EqualIgnoringCase(authorization.substr(0, kBearer.size()), kBearer)) {
    return {};
  }
  return Trim(authorization.substr(kBearer.size()));
}

// The id is made before the lock is taken, so other threads don't wait while randomness is read.
// Without randomness no session is added.
std::string AdminSessions::Open(Clock::time_point now) {
  std::string error;
  std::string id = MakeAdminToken(&error);
  if (id.empty()) return id;
  std::lock_guard<std::mutex> lock(mu_);
  // Idle sessions go first, so that they don't take up room and cost a live one its place. The
  // limit is the same as in Use: a session idle for exactly kIdle is over.
  std::erase_if(sessions_, [now](const Session& s) { return now - s.last_used >= kIdle; });
  // With 32 sessions the least recently used one is erased, which leaves 31 and room for the new
  // one.
  if (sessions_.size() >= kMaxSessions) {
    sessions_.erase(std::min_element(sessions_.begin(), sessions_.end(),
                                     [](const Session& a, const Session& b) {
                                       return a.last_used < b.last_used;
                                     }));
  }
  sessions_.push_back(Session{id, now});
  return id;
}

bool AdminSessions::Use(std::string_view id, Clock::time_point now) {
  // Ids all have the same known length, so a wrong length can be refused without taking the lock.
  if (id.size() != 2 * kAdminTokenBytes) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Every live id is compared in full: the time taken says nothing about which one is close.
  Session* found = nullptr;
  for (Session& s : sessions_) {
    // The age is checked here as well, because expired sessions stay in the list until the next
    // Open removes them.
    if (TokensEqual(id, s.id) && now - s.last_used < kIdle) found = &s;
  }
  // Only a successful use moves the time forward, so an expired session can't be revived by asking
  // for it.
  if (found) found->last_used = now;
  return found != nullptr;
}

AdminAccess CheckAdminAccess(std::string_view token, std::string_view authorization,
                             AdminSessions& sessions, AdminSessions::Clock::time_point now) {
  // Comes before the session lookup, so without a token even a live session's secret is denied.
  if (token.empty()) return AdminAccess::kDenied;
  const std::string_view credential = BearerCredential(authorization);
  if (credential.empty()) return AdminAccess::kDenied;
  // The token is tried first; a request that carries it leaves the sessions' times as they are.
  if (TokensEqual(credential, token)) return AdminAccess::kToken;
  if (sessions.Use(credential, now)) return AdminAccess::kSession;
  return AdminAccess::kDenied;
}

// Two passes: for a loopback peer the three fixed names with any port, then for every peer the
// wider set of loopback names with the page's own port. A name that fails the first pass still
// gets the second.
bool IsAdminHost(std::string_view host_header, uint16_t port, bool loopback_peer) {
  host_header = Trim(host_header);
  if (loopback_peer) {
    // Searches from the end because an IPv6 address has colons too: "[::1]:9000" splits into
    // "[::1]" and "9000".
    const size_t colon = host_header.rfind(':');
    if (colon != std::string_view::npos && colon + 1 < host_header.size() &&
        host_header.size() - colon - 1 <= 5) {
      const std::string_view name = host_header.substr(0, colon);
      // At most five characters get this far, so a number of digits alone is 99999 at most and
      // can't overflow.
      uint32_t any = 0;
      bool digits = true;
      for (char c : host_header.substr(colon + 1)) {
        // A character that is no digit only clears the flag. The value computed from then on is
        // meaningless, but it is unsigned, so wrapping is defined, and it is not used unless
        // digits holds.
        if (c < '0' || c > '9') digits = false;
        any = any * 10 + static_cast<uint32_t>(c - '0');
      }
      if (digits && any >= 1 && any <= 65535 &&
          (EqualIgnoringCase(name, "localhost") || name == "127.0.0.1" || name == "[::1]")) {
        return true;
      }
    }
  }
  // Appended, not "literal + temporary": GCC 12 at -O3 reports a false -Wrestrict on that.
  std::string suffix = ":";
  suffix += std::to_string(port);
  // The header must be longer than the suffix, so ":8025" with no name before it is refused.
  if (host_header.size() <= suffix.size() ||
      host_header.substr(host_header.size() - suffix.size()) != suffix) {
    return false;
  }
  std::string_view name = host_header.substr(0, host_header.size() - suffix.size());
  if (EqualIgnoringCase(name, "localhost") || name == "[::1]") return true;
  // 127.0.0.0/8 as a dotted quad of plain decimal numbers.
  int parts = 0;
  // Keeps the first number, the only one whose value decides; the others need only be in range.
  int first = -1;
  while (!name.empty()) {
    const size_t dot = name.find('.');
    // For the last part dot is npos, and substr then takes all that remains.
    const std::string_view part = name.substr(0, dot);
    // An empty part is a doubled or leading dot. The limit of three characters also keeps value at
    // 999 or less.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
    // Refuses a trailing dot: "127.0.0.1." would otherwise leave the loop with four good parts.
    if (name.empty()) return false;
  }
  // The number of parts is checked only here, so "127.0.1" with three and a quad with a fifth
  // number both fail at this point.
  return parts == 4 && first == 127;
}

}  // namespace vorlyn::admin
