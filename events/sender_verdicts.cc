/*
 * Keeps one verdict per connection in a bounded hash map, with a queue of (connection, serial)
 * places that gives the order of eviction. Each Remember takes a new serial, so a place counts
 * only while its serial matches the entry's; replaced and forgotten entries leave stale places
 * that PopFront skips and DropStalePlaces clears out. An atomic count lets Find and Forget return
 * without the lock when the table is empty.
 */
#include "events/sender_verdicts.h"

#include <string>

#include "support/hash.h"
#include "support/text.h"

namespace vorlyn::events {
namespace {

uint64_t SenderKey(std::string_view sender) {
  if (sender.size() >= 2 && sender.front() == '<' && sender.back() == '>') {
    sender = sender.substr(1, sender.size() - 2);
  }
  return support::KeyedHash(support::LowerAscii(sender));
}

}  // namespace

SenderVerdicts::SenderVerdicts(size_t capacity, uint64_t lifetime_ms)
    : capacity_(capacity == 0 ? 1 : capacity), lifetime_ms_(lifetime_ms) {}

std::optional<char> SenderVerdicts::Find(uint32_t connection, std::string_view sender,
                                         uint64_t now) const {
  if (count_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  const uint64_t key = SenderKey(sender);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(connection);
  if (it == entries_.end() || it->second.sender != key) return std::nullopt;
  // With a lifetime of 600000 and an entry made at 1000, a lookup at 600999 still finds it and one
  // at 601000 does not. A clock that reads earlier than the entry finds nothing.
  if (now < it->second.at || now - it->second.at >= lifetime_ms_) return std::nullopt;
  return it->second.verdict;
}

void SenderVerdicts::Remember(uint32_t connection, std::string_view sender, char verdict,
                              uint64_t now) {
  const uint64_t key = SenderKey(sender);
  std::lock_guard<std::mutex> lock(mu_);
  // A connection already present is overwritten and needs no room.
  if (entries_.find(connection) == entries_.end()) {
    while (!order_.empty() && entries_.size() >= capacity_) PopFront();
  }
  // Entries number at most capacity_, so a sweep at twice that removes at least half the places:
  // with 4096, at least 4096 of 8192.
  if (order_.size() >= 2 * capacity_) DropStalePlaces();
  const uint64_t serial = next_serial_++;
  entries_[connection] = Entry{key, verdict, now, serial};
  order_.emplace_back(connection, serial);
  count_.store(entries_.size(), std::memory_order_relaxed);
}

void SenderVerdicts::Forget(uint32_t connection) {
  if (count_.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  entries_.erase(connection);
  count_.store(entries_.size(), std::memory_order_relaxed);
}

size_t SenderVerdicts::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

void SenderVerdicts::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
  order_.clear();
  count_.store(0, std::memory_order_relaxed);
}

void SenderVerdicts::PopFront() {
  const auto [connection, serial] = order_.front();
  order_.pop_front();
  auto it = entries_.find(connection);
  if (it != entries_.end() && it->second.serial == serial) entries_.erase(it);
}

void SenderVerdicts::DropStalePlaces() {
  std::deque<std::pair<uint32_t, uint64_t>> live;
  for (const auto& [connection, serial] : order_) {
    auto it = entries_.find(connection);
    if (it != entries_.end() && it->second.serial == serial) live.emplace_back(connection, serial);
  }
  order_.swap(live);
}

SenderVerdicts& TransactionSenders() {
  static SenderVerdicts senders(4096, 10 * 60 * 1000);
  return senders;
}

}  // namespace vorlyn::events
