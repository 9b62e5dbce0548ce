/*
 * Keeps per-client event counts in two process-wide rings and answers whether a client has a live
 * entry, or one that has reached a limit. The free functions turn an address into a key and read
 * the clock before calling the ring, which takes its own lock. Local adds, and removals from the
 * IP watch list, then go on to the sharing channel, while events arriving from other hosts touch
 * the ring only. Nothing sweeps out old entries: age is judged at each search.
 */
#include "lists/watch_list.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "settings/settings.h"
#include "sharing/channel.h"
#include "support/utils.h"

namespace vorlyn::lists {
namespace {

constexpr uint64_t kBadSenderWindowMs = 300000;
constexpr int32_t kBadSenderLimit = 5;

WatchRing& IpWatchRing() {
  static WatchRing ring;
  return ring;
}

WatchRing& BadSenderRing() {
  static WatchRing ring;
  return ring;
}

}  // namespace

const IPtrack* WatchRing::Find(std::string_view ip, bool check_count, uint64_t window_ms,
                               int32_t limit, uint64_t now) const {
  // An expired entry is skipped, not taken as the answer, because the same address can hold a
  // stale slot and a newer live one further on.
  for (const IPtrack& entry : entries_) {
    if (entry.IP != ip) continue;
    // The caller reads the clock before it takes the lock, so another thread may have
    // stamped an entry later than this call's now: such an entry is brand new, not ancient.
    const uint64_t age = now >= entry.TimeStamp ? now - entry.TimeStamp : 0;
    if (age >= window_ms) continue;
    if (check_count && entry.Count < limit) continue;
    return &entry;
  }
  return nullptr;
}

bool WatchRing::Check(std::string_view ip, bool check_count, uint64_t window_ms, int32_t limit,
                      uint64_t now) {
  std::shared_lock<support::ReadMostlyMutex> lock(mu_);
  return Find(ip, check_count, window_ms, limit, now) != nullptr;
}

void WatchRing::Add(std::string_view ip, uint64_t window_ms, uint64_t now) {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  // Search and update share one exclusive lock, so two threads adding the same new address cannot
  // both miss it and fill two slots.
  if (const IPtrack* found = Find(ip, false, window_ms, 0, now)) {
    // The window counts from the entry's first event: the time stamp stays.
    IPtrack& entry = entries_[static_cast<size_t>(found - entries_.data())];
    // Stopping at the maximum avoids signed overflow.
    if (entry.Count < std::numeric_limits<int32_t>::max()) ++entry.Count;
    return;
  }
  IPtrack& slot = entries_[position_];
  slot.IP.assign(ip);
  slot.TimeStamp = now;
  slot.Count = 1;
  position_ = (position_ + 1) % kSize;
}

void WatchRing::Remove(std::string_view ip) {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  for (IPtrack& entry : entries_) {
    if (entry.IP == ip) {
      // The write position stays put, so the freed slot is not reused until the position comes
      // round to it.
      entry = IPtrack{};
      return;
    }
  }
}

void WatchRing::Merge(std::string_view ip, uint64_t window_ms, uint64_t first, int32_t count,
                      uint64_t now) {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  if (const IPtrack* found = Find(ip, false, window_ms, 0, now)) {
    IPtrack& entry = entries_[static_cast<size_t>(found - entries_.data())];
    // Taking the maximum makes a repeated report harmless: local 3 and shared 5 give 5 each time,
    // where a sum would keep growing.
    entry.Count = std::max(entry.Count, count);
    entry.TimeStamp = std::min(entry.TimeStamp, first);
    return;
  }
  // Needs first <= now, or the unsigned difference wraps; ApplySharedWatch keeps to this by
  // capping the age.
  if (now - first >= window_ms) return;
  IPtrack& slot = entries_[position_];
  slot.IP.assign(ip);
  slot.TimeStamp = first;
  slot.Count = count;
  position_ = (position_ + 1) % kSize;
}

void WatchRing::Clear() {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  entries_.fill(IPtrack{});
  position_ = 0;
}

namespace {

WatchRing& SharedRing(int32_t list) {
  // Any value but kSharedBadSender selects the IP watch ring; SharedWindow makes the same test, so
  // ring and window match.
  return list == kSharedBadSender ? BadSenderRing() : IpWatchRing();
}

uint64_t SharedWindow(int32_t list) {
  return list == kSharedBadSender ? kBadSenderWindowMs : settings::WatchlistTimeLimitMs();
}

}  // namespace

bool WatchlistCheck(std::string_view ip, bool check_count) {
  return IpWatchRing().Check(settings::ClientKey(ip), check_count, settings::WatchlistTimeLimitMs(),
                             settings::WatchlistCountLimit(), support::GetTickCount64());
}

void WatchlistAdd(std::string_view ip) {
  const std::string key = settings::ClientKey(ip);
  // Read once, so the ring and the shared message carry the same window.
  const uint64_t window = settings::WatchlistTimeLimitMs();
  IpWatchRing().Add(key, window, support::GetTickCount64());
  sharing::ShareWatchAdd(kSharedIpWatch, key, window);
}

void WatchlistRemove(std::string_view ip) {
  const std::string key = settings::ClientKey(ip);
  IpWatchRing().Remove(key);
  sharing::ShareWatchRemove(kSharedIpWatch, key);
}

bool BadSenderCheck(std::string_view ip, bool check_count) {
  return BadSenderRing().Check(settings::ClientKey(ip), check_count, kBadSenderWindowMs, kBadSenderLimit,
                               support::GetTickCount64());
}

void BadSenderAdd(std::string_view ip) {
  const std::string key = settings::ClientKey(ip);
  BadSenderRing().Add(key, kBadSenderWindowMs, support::GetTickCount64());
  sharing::ShareWatchAdd(kSharedBadSender, key, kBadSenderWindowMs);
}

void ApplySharedWatch(int32_t list, std::string_view client_key, uint64_t age_ms, int32_t count) {
  const uint64_t now = support::GetTickCount64();
  if (count <= 0) {
    SharedRing(list).Add(client_key, SharedWindow(list), now);
  } else {
    // The cap stops the start from wrapping below zero: with now 1000 and age 5000, first becomes
    // 0.
    SharedRing(list).Merge(client_key, SharedWindow(list), now - std::min(age_ms, now), count, now);
  }
}

void ApplySharedWatchRemove(int32_t list, std::string_view client_key) {
  SharedRing(list).Remove(client_key);
}

void ResetWatchLists() {
  IpWatchRing().Clear();
  BadSenderRing().Clear();
}

}  // namespace vorlyn::lists
