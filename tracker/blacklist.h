// Blacklist: the host blacklist, one BlacklistEntry {TimeStamp, TTL} per 32-bit host key.
// Internally locked (its own lock, never held with the transaction table's); any SMTP thread
// may call it. Every connection asks Listed(), so readers share the lock without writing to
// memory another thread reads. The default time-to-live is an atomic read and written without
// the lock.
#ifndef VORLYN_TRACKER_BLACKLIST_H_
#define VORLYN_TRACKER_BLACKLIST_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "support/read_mostly_mutex.h"

namespace vorlyn::tracker {

struct BlacklistEntry {
  uint64_t TimeStamp = 0;  // clock reading when added or last re-added
  uint32_t TTL = 0;        // milliseconds; an entry exactly this old is still live
};

class Blacklist {
 public:
  static constexpr uint32_t kBuiltInDefaultTtlMs = 10'800'000;  // 3 hours

  explicit Blacklist(size_t initial_capacity);
  // Frees the entries while holding the lock.
  ~Blacklist();
  Blacklist(const Blacklist&) = delete;
  Blacklist& operator=(const Blacklist&) = delete;

  // Adds or replaces key's entry; a ttl of 0 stands for the default time-to-live read now.
  void Add(uint32_t key, uint32_t ttl, uint64_t now);
  // True when key has an entry, expired or not.
  bool Listed(uint32_t key) const;
  // Number of entries modulo 65,536.
  uint16_t Count() const;
  // Entries already stored keep their own TTL. Takes no lock.
  void SetDefaultTtl(uint32_t ttl);
  uint32_t DefaultTtl() const;
  // Removes every entry older than its own TTL at now; returns how many, modulo 65,536.
  uint16_t RemoveExpired(uint64_t now);
  void Clear();

 private:
  static_assert(std::atomic<uint32_t>::is_always_lock_free);
  std::atomic<uint32_t> default_ttl_{kBuiltInDefaultTtlMs};

  mutable support::ReadMostlyMutex mu_;
  // Guarded by mu_.
  std::unordered_map<uint32_t, BlacklistEntry> entries_;
};

}  // namespace vorlyn::tracker

#endif  // VORLYN_TRACKER_BLACKLIST_H_
