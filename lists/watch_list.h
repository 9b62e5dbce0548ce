// The IP watch list and the bad-sender list: two fixed rings of 25 addresses, each counting
// suspicious events per client address within a time window. Each ring owns its lock; any
// SMTP thread may call these. Checks share the lock without writing to memory another thread
// reads, as every connection checks the watch list when the DDoS rule is on.
#ifndef VORLYN_LISTS_WATCH_LIST_H_
#define VORLYN_LISTS_WATCH_LIST_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/read_mostly_mutex.h"

namespace vorlyn::lists {

struct IPtrack {
  std::string IP;
  uint64_t TimeStamp = 0;
  int32_t Count = 0;
};

class WatchRing {
 public:
  static constexpr int kSize = 25;

  // A live entry for ip (younger than window_ms at now) and, with check_count, one that has
  // counted at least limit events. An entry stamped after now (by a thread that read the clock
  // later but took the lock first) counts as age 0.
  bool Check(std::string_view ip, bool check_count, uint64_t window_ms, int32_t limit,
             uint64_t now);
  // Counts one event for ip: the live entry's count goes up, or a fresh entry takes the slot
  // at the write position.
  void Add(std::string_view ip, uint64_t window_ms, uint64_t now);
  // Clears the first entry for ip, whatever its age.
  void Remove(std::string_view ip);
  // What other hosts counted for ip since first (count events): the live entry keeps the
  // larger count and the earlier start; without one, an entry starts at first when that is
  // still within the window.
  void Merge(std::string_view ip, uint64_t window_ms, uint64_t first, int32_t count, uint64_t now);
  void Clear();

 private:
  // Requires: mu_ held (shared will do).
  const IPtrack* Find(std::string_view ip, bool check_count, uint64_t window_ms, int32_t limit,
                      uint64_t now) const;

  support::ReadMostlyMutex mu_;
  // Guarded by mu_.
  std::array<IPtrack, kSize> entries_{};
  int position_ = 0;
};

// The IP watch list; its window and limit are the settings', read once per search. Both lists
// count an IPv6 client by its network (settings::ClientKey), an IPv4 client by its address.
bool WatchlistCheck(std::string_view ip, bool check_count);
void WatchlistAdd(std::string_view ip);
void WatchlistRemove(std::string_view ip);
// The bad-sender list: 5 events within 5 minutes.
bool BadSenderCheck(std::string_view ip, bool check_count);
void BadSenderAdd(std::string_view ip);

// What another host shared, applied here without being shared again. list is
// kSharedIpWatch or kSharedBadSender; client_key a settings::ClientKey text. count 0: one
// event now; otherwise count events since age_ms ago, merged with this host's own count.
void ApplySharedWatch(int32_t list, std::string_view client_key, uint64_t age_ms, int32_t count);
void ApplySharedWatchRemove(int32_t list, std::string_view client_key);

// Both rings back to empty (load).
void ResetWatchLists();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_WATCH_LIST_H_
