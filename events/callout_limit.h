// How many callouts to primary servers the clients of one network may cause: up to the limit
// at once, then one more each minute / limit (a rate, not a count per fixed minute, so no burst
// of twice the limit across a minute's end). A network is an IPv4 /24 or an IPv6 /64: one
// party commonly holds either, so its addresses share one allowance. Bounded: a network whose
// allowance is whole again leaves the table, and a full table gives up the network nearest to
// that. Internally locked; any thread may call it. Times are milliseconds of the caller's
// clock, passed in.
#ifndef VORLYN_EVENTS_CALLOUT_LIMIT_H_
#define VORLYN_EVENTS_CALLOUT_LIMIT_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vorlyn::events {

// The network a client address counts in: "192.0.2.0/24" for 192.0.2.7 (an IPv4-mapped IPv6
// address too), "2001:db8:1:2::/64" for an IPv6 address; any other text as it stands.
std::string CalloutNetwork(std::string_view client_ip);

class CalloutLimiter {
 public:
  explicit CalloutLimiter(size_t capacity);

  struct Decision {
    bool allowed = true;
    bool first_refusal = false;  // refused, and the network's last call was allowed
  };
  // One more callout for network at now, with per_minute allowed a minute (0: no limit);
  // counted when allowed.
  Decision Allow(const std::string& network, uint32_t per_minute, uint64_t now);
  size_t Count() const;
  void Clear();

 private:
  struct Entry {
    uint64_t due_us;  // when the allowance is whole again
    bool refusing;
  };

  // Requires: mu_ held.
  void Erase(std::unordered_map<std::string, Entry>::iterator it);

  const size_t capacity_;
  mutable std::mutex mu_;
  // Guarded by mu_: the networks, and the same ordered by when they are whole again.
  std::unordered_map<std::string, Entry> entries_;
  std::set<std::pair<uint64_t, std::string>> by_due_;
};

// The plug-in's table, of 8192 networks.
CalloutLimiter& PrimaryCallouts();

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_CALLOUT_LIMIT_H_
