// Age of a record, for the transaction table and the blacklist, and removal by age from a
// hash map while visiting it (the blacklist's). Not locked: the caller holds the table's lock.
#ifndef VORLYN_TRACKER_SWEEP_H_
#define VORLYN_TRACKER_SWEEP_H_

#include <cstdint>

namespace vorlyn::tracker {

// now - stamp in unsigned 64-bit arithmetic. A stamp later than now (a record made by another
// thread after the caller read the clock, before it got the lock) has age 0, not a huge age.
inline uint64_t AgeAt(uint64_t now, uint64_t stamp) { return now >= stamp ? now - stamp : 0; }

// Removes every value for which is_due(value) holds and returns how many, modulo 65,536.
// erase() hands back the next element, so no element is skipped while removing.
template <typename Map, typename IsDue>
uint16_t RemoveDue(Map& map, IsDue is_due) {
  uint16_t removed = 0;
  for (auto it = map.begin(); it != map.end();) {
    if (is_due(it->second)) {
      it = map.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

}  // namespace vorlyn::tracker

#endif  // VORLYN_TRACKER_SWEEP_H_
