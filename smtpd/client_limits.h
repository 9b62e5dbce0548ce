// What the server counts per client across connections: sessions open now, connections per
// minute, and failed AUTH attempts, which past their limit refuse AUTH from that client for a
// while. IPv6 clients count per /64, the block one user usually holds. The table is bounded:
// idle entries are swept, and a client that finds it full is let through uncounted rather
// than refused. Internally locked; the accepting thread and the session threads call it.
// Time is passed in (milliseconds of a steady clock).
#ifndef VORLYN_SMTPD_CLIENT_LIMITS_H_
#define VORLYN_SMTPD_CLIENT_LIMITS_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorlyn::smtpd {

class ClientLimits {
 public:
  struct Limits {
    int64_t max_sessions = 0;        // sessions at once per client; 0: no limit
    int64_t max_connect_rate = 0;    // connections per minute per client; 0: no limit
    int64_t max_auth_failures = 0;   // failures before AUTH is refused; 0: no limit
    int64_t auth_block_ms = 0;       // how long, and the window the failures count in
  };
  enum class Admission { kAdmitted, kTooManySessions, kTooFast };

  static constexpr size_t kMaxClients = 50000;
  static constexpr uint64_t kRateWindowMs = 60'000;

  explicit ClientLimits(const Limits& limits) : limits_(limits) {}

  // A new connection: counts it towards the client's rate and, when admitted, as a session
  // until Release().
  Admission Admit(std::string_view client, uint64_t now_ms);
  void Release(std::string_view client);
  // True while the client's AUTH attempts are refused.
  bool AuthRefused(std::string_view client, uint64_t now_ms);
  void AuthFailed(std::string_view client, uint64_t now_ms);
  size_t size() const;

  // The table key: the address text, or the /64 of an IPv6 address.
  static std::string Key(std::string_view client);

 private:
  struct Entry {
    int64_t sessions = 0;
    uint64_t window_start = 0;  // the connection-rate window
    int64_t connections = 0;    // in that window
    uint64_t failures_start = 0;
    int64_t failures = 0;       // since failures_start
    uint64_t auth_refused_until = 0;
  };
  // The client's entry, made if there is room; null when the table is full. Requires: mu_.
  Entry* Find(const std::string& key, uint64_t now_ms, bool make);
  bool Idle(const Entry& entry, uint64_t now_ms) const;
  void Sweep(uint64_t now_ms);  // Requires: mu_ held.

  const Limits limits_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::unordered_map<std::string, Entry> clients_;
  uint64_t last_sweep_ = 0;
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_CLIENT_LIMITS_H_
