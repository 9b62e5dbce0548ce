// What the server counts per client across connections: sessions open now, connections per
// minute, and failed AUTH attempts, which past their limit refuse AUTH from that client for a
// while. An IPv6 client counts per /64, the block one user usually holds, and its /48 counts as
// well, with network_factor times each limit, so that the 65,536 /64s of one site cannot pass
// for as many clients.
//
// The table is bounded (capacity entries): a new client in a full table takes the place of the
// least recently active entry without an open session, so that a flood of addresses cannot
// push a client out of counting; expired entries go a few at each new entry. Internally locked;
// the accepting thread and the session threads call it. Time is passed in (milliseconds of a
// steady clock).
#ifndef VORLYN_SMTPD_CLIENT_LIMITS_H_
#define VORLYN_SMTPD_CLIENT_LIMITS_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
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
    int64_t network_factor = 0;      // an IPv6 /48 gets this many times each; 0: not counted
  };
  enum class Admission { kAdmitted, kTooManySessions, kTooFast };

  // Entries with an open session are never evicted: the table must hold far more entries than
  // there can be sessions (MaxSessions, at most 10,000, with two entries each).
  static constexpr size_t kMaxClients = 50000;
  static constexpr uint64_t kRateWindowMs = 60'000;
  // Expired entries removed at each new entry, at most.
  static constexpr size_t kExpiredPerEntry = 2;

  explicit ClientLimits(const Limits& limits, size_t capacity = kMaxClients);

  // A new connection: counts it towards the client's rate and, when admitted, as a session
  // until Release(). Call it only for a connection the server has room for.
  Admission Admit(std::string_view client, uint64_t now_ms);
  void Release(std::string_view client);
  // True while the client's AUTH attempts are refused.
  bool AuthRefused(std::string_view client, uint64_t now_ms);
  void AuthFailed(std::string_view client, uint64_t now_ms);
  size_t size() const;

  // The client's table key: the address text, or the /64 of an IPv6 address.
  static std::string Key(std::string_view client);

 private:
  struct Entry {
    std::string key;
    bool network = false;       // a /48: the limits times network_factor
    int64_t sessions = 0;
    uint64_t window_start = 0;  // the connection-rate window
    int64_t connections = 0;    // in that window
    uint64_t failures_start = 0;
    int64_t failures = 0;       // since failures_start
    uint64_t auth_refused_until = 0;
    bool busy = false;          // in busy_, else in idle_
  };
  using Order = std::list<Entry>;
  using Handle = Order::iterator;

  // The keys of one client: its own, and its network's (empty when not counted).
  struct Keys {
    std::string client;
    std::string network;
  };
  Keys KeysOf(std::string_view client) const;
  // The entry under key, or null; with make, a new entry, evicting one if the table is full
  // (never keep). Marks it active. Requires: mu_ held.
  std::optional<Handle> Find(const std::string& key, bool network, uint64_t now_ms, bool make,
                             const Entry* keep = nullptr);
  // Puts the entry first in the list its session count says. Requires: mu_ held.
  void Touch(Handle it);
  void Erase(Handle it);  // Requires: mu_ held.
  bool Expired(const Entry& entry, uint64_t now_ms) const;
  // The entry's share of a limit: base, times network_factor for a network.
  int64_t Limit(int64_t base, const Entry& entry) const;
  // Counts a connection; true when it is one too many for the minute.
  bool CountConnection(Entry& entry, uint64_t now_ms) const;
  bool SessionsFull(const Entry& entry) const;
  void CountFailure(Entry& entry, uint64_t now_ms) const;

  const Limits limits_;
  const size_t capacity_;
  mutable std::mutex mu_;
  // Guarded by mu_. Each entry is in one of the two lists, most recently active first: busy_
  // holds those with an open session, idle_ the others, the ones a full table evicts.
  Order busy_;
  Order idle_;
  // Each entry's key points into the entry, which stays put while it lives.
  std::unordered_map<std::string_view, Handle> index_;
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_CLIENT_LIMITS_H_
