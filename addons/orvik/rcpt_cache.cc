#include "addons/orvik/rcpt_cache.h"

#include <limits>

#include "addons/orvik/address_text.h"

namespace vorlyn::orvik {
namespace {

// Stops at the largest value instead of wrapping, which would make a very long lifetime expire at
// once.
uint64_t ExpiryAt(uint64_t now, uint64_t lifetime) {
  return lifetime > std::numeric_limits<uint64_t>::max() - now
             ? std::numeric_limits<uint64_t>::max()
             : now + lifetime;
}

}  // namespace

uint64_t RcptCache::LifetimeOf(char verdict) const {
  switch (verdict) {
    case '0':
      return lifetimes_.accept_ms;
    case '1':
    case '7':
      return lifetimes_.unclear_ms;
    default:
      return lifetimes_.reject_ms;
  }
}

// A capacity of 0 becomes 1, because Add would otherwise try to evict from an empty set.
RcptCache::RcptCache(Lifetimes lifetimes, size_t capacity)
    : lifetimes_(lifetimes), capacity_(capacity == 0 ? 1 : capacity) {}

RcptCache::Lookup RcptCache::Check(std::string_view address, uint64_t now) {
  const std::string key = AddressKey(address);
  std::lock_guard<std::mutex> lock(mu_);
  Lookup lookup;
  lookup.removed = static_cast<int16_t>(DropExpired(now));
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    lookup.found = true;
    lookup.verdict = it->second.verdict;
  }
  return lookup;
}

void RcptCache::Add(std::string_view address, char verdict, uint64_t now) {
  std::string key = AddressKey(address);
  const uint64_t lifetime = LifetimeOf(verdict);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    if (it->second.verdict == verdict && it->second.expires > now) return;
    Erase(key);
  }
  if (entries_.size() >= capacity_) DropExpired(now);
  if (entries_.size() >= capacity_) Erase(std::string(by_expiry_.begin()->second));
  const uint64_t expires = ExpiryAt(now, lifetime);
  by_expiry_.emplace(expires, key);
  entries_.emplace(std::move(key), Entry{verdict, expires});
}

size_t RcptCache::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

int RcptCache::DropExpired(uint64_t now) {
  int dropped = 0;
  while (!by_expiry_.empty() && by_expiry_.begin()->first <= now) {
    // The map goes first, since the key it is given lives in the set's front element.
    entries_.erase(by_expiry_.begin()->second);
    by_expiry_.erase(by_expiry_.begin());
    ++dropped;
  }
  return dropped;
}

void RcptCache::Erase(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  by_expiry_.erase({it->second.expires, key});
  entries_.erase(it);
}

}  // namespace vorlyn::orvik
