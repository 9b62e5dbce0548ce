/*
 * Keeps the entries in a hash map behind a reader-writer lock: lookups and counts share it,
 * changes hold it alone. No clock is read here; callers pass the time, and an expired key stays
 * listed until RemoveExpired or Clear takes it out.
 */
#include "tracker/blacklist.h"

#include <shared_mutex>

#include "tracker/sweep.h"

namespace vorlyn::tracker {

Blacklist::Blacklist(size_t initial_capacity) {
  // Room up front is only a hint; without it the map grows on demand.
  try {
    entries_.reserve(initial_capacity);
  } catch (...) {
  }
}

Blacklist::~Blacklist() {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  // The temporary takes over the map's memory and frees it at the end of this statement, still
  // under the lock; the member's own destructor runs after the unlock.
  std::unordered_map<uint32_t, BlacklistEntry>().swap(entries_);
}

void Blacklist::Add(uint32_t key, uint32_t ttl, uint64_t now) {
  // Read before the lock: the default is not guarded by it.
  const uint32_t effective = ttl != 0 ? ttl : default_ttl_.load(std::memory_order_relaxed);
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  entries_.insert_or_assign(key, BlacklistEntry{now, effective});
}

bool Blacklist::Listed(uint32_t key) const {
  std::shared_lock<support::ReadMostlyMutex> lock(mu_);
  return entries_.find(key) != entries_.end();
}

uint16_t Blacklist::Count() const {
  std::shared_lock<support::ReadMostlyMutex> lock(mu_);
  return static_cast<uint16_t>(entries_.size());
}

void Blacklist::SetDefaultTtl(uint32_t ttl) { default_ttl_.store(ttl, std::memory_order_relaxed); }

uint32_t Blacklist::DefaultTtl() const { return default_ttl_.load(std::memory_order_relaxed); }

uint16_t Blacklist::RemoveExpired(uint64_t now) {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  return RemoveDue(entries_, [now](const BlacklistEntry& e) {
    // Strictly greater: with a TTL of 1,800,000 an age of 1,800,000 stays and 1,800,001 goes.
    return AgeAt(now, e.TimeStamp) > static_cast<uint64_t>(e.TTL);
  });
}

void Blacklist::Clear() {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  entries_.clear();
}

}  // namespace vorlyn::tracker
