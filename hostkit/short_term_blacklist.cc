#include "hostkit/short_term_blacklist.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "support/ip_address.h"

namespace vorlyn::hostkit {
namespace {

constexpr uint64_t kMinuteMs = 60'000;

// One host owns a whole IPv6 /64: a client listed at one address of it is listed at all.
std::string Key(std::string_view address) { return support::ClientKeyText(address, 64); }

}  // namespace

ShortTermBlacklist::ShortTermBlacklist() {
  // Room for a full list from the start: the table is never rehashed under the lock.
  entries_.reserve(kMaxEntries + 1);
}

void ShortTermBlacklist::Link(Item* item) {
  const uint64_t minute = item->second.until / kMinuteMs;
  // Listings nearly always arrive in expiry order (one time-out per host): their minute is
  // the last bucket or a new one after it, found without a search.
  auto bucket = by_minute_.end();
  if (!by_minute_.empty() && std::prev(bucket)->first == minute) {
    bucket = std::prev(bucket);
  } else if (by_minute_.empty() || std::prev(bucket)->first < minute) {
    bucket = by_minute_.emplace_hint(bucket, minute, Bucket{});
  } else {
    bucket = by_minute_.try_emplace(minute).first;
  }
  Bucket& b = bucket->second;
  item->second.prev = b.tail;
  item->second.next = nullptr;
  (b.tail ? b.tail->second.next : b.head) = item;
  b.tail = item;
}

void ShortTermBlacklist::Unlink(Item* item) {
  const auto bucket = by_minute_.find(item->second.until / kMinuteMs);
  Bucket& b = bucket->second;
  Entry& e = item->second;
  (e.prev ? e.prev->second.next : b.head) = e.next;
  (e.next ? e.next->second.prev : b.tail) = e.prev;
  e.prev = e.next = nullptr;
  if (b.head == nullptr) by_minute_.erase(bucket);
}

void ShortTermBlacklist::Erase(Item* item) {
  Unlink(item);
  entries_.erase(entries_.find(item->first));
}

void ShortTermBlacklist::DropExpired(uint64_t now_ms, size_t most) {
  // A bucket is wholly expired once its minute has passed; the current minute's listings are
  // judged one by one by IsListed and go when the minute is over.
  while (most > 0 && !by_minute_.empty() &&
         (by_minute_.begin()->first + 1) * kMinuteMs <= now_ms) {
    Erase(by_minute_.begin()->second.head);
    --most;
  }
}

void ShortTermBlacklist::Add(std::string_view address, uint64_t now_ms, uint64_t ttl_ms) {
  std::string key = Key(address);
  const uint64_t until = now_ms + std::min(ttl_ms, kMaxTtlMs);
  std::unique_lock<std::shared_mutex> lock(mu_);
  DropExpired(now_ms, kExpiredPerAdd);
  if (auto it = entries_.find(key); it != entries_.end()) {
    if (until <= it->second.until) return;
    Unlink(&*it);
    it->second.until = until;
    Link(&*it);
    return;
  }
  if (entries_.size() >= kMaxEntries) Erase(by_minute_.begin()->second.head);
  const auto inserted = entries_.emplace(std::move(key), Entry{until}).first;
  Link(&*inserted);
}

bool ShortTermBlacklist::IsListed(std::string_view address, uint64_t now_ms) const {
  const std::string key = Key(address);
  std::shared_lock<std::shared_mutex> lock(mu_);
  const auto it = entries_.find(key);
  return it != entries_.end() && it->second.until > now_ms;
}

size_t ShortTermBlacklist::size() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return entries_.size();
}

}  // namespace vorlyn::hostkit
