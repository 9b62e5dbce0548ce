/*
 * Keeps each entry in two indexes that must change together: a hash map finds the answer by name,
 * and a multimap sorted by expiry gives the next one to remove.
 */
#include "addons/dravix/answer_cache.h"

#include <utility>

namespace vorlyn::dravix {

AnswerCache::AnswerCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

size_t AnswerCache::DropExpired(uint64_t now) {
  size_t dropped = 0;
  while (!by_expiry_.empty() && by_expiry_.begin()->first <= now) {
    // The name is read from the index node, so that node is erased second.
    entries_.erase(by_expiry_.begin()->second);
    by_expiry_.erase(by_expiry_.begin());
    ++dropped;
  }
  return dropped;
}

std::optional<CachedAnswer> AnswerCache::Find(const std::string& name, uint64_t now) const {
  const auto it = entries_.find(name);
  if (it == entries_.end() || it->second.expiry->first <= now) return std::nullopt;
  return it->second.answer;
}

void AnswerCache::Store(const std::string& name, CachedAnswer answer, uint64_t expires_at) {
  if (auto it = entries_.find(name); it != entries_.end()) {
    Erase(it);
  } else if (entries_.size() >= capacity_) {
    // Capacity is at least 1, so a full cache has a first index entry to give up.
    Erase(entries_.find(by_expiry_.begin()->second));
  }
  const ExpiryIndex::iterator expiry = by_expiry_.emplace(expires_at, name);
  entries_.emplace(name, Entry{std::move(answer), expiry});
}

void AnswerCache::Erase(std::unordered_map<std::string, Entry>::iterator it) {
  by_expiry_.erase(it->second.expiry);
  entries_.erase(it);
}

}  // namespace vorlyn::dravix
