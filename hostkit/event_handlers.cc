#include "hostkit/event_handlers.h"

#include <algorithm>

namespace vorlyn::hostkit {

EventHandlers::EventHandlers() : current_(nullptr) {
  std::lock_guard<std::mutex> lock(mu_);
  Publish(std::make_unique<const List>());
}

void EventHandlers::Publish(std::unique_ptr<const List> next) {
  for (const std::unique_ptr<const List>& kept : lists_) {
    if (*kept == *next) {
      current_.store(kept.get(), std::memory_order_release);
      return;
    }
  }
  lists_.push_back(std::move(next));
  current_.store(lists_.back().get(), std::memory_order_release);
}

int32_t EventHandlers::Register(int32_t module, int32_t event, EventHandler handler, void* data) {
  if (!handler) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  auto next = std::make_unique<List>(*current_.load(std::memory_order_relaxed));
  next->push_back({module, event, handler, data});
  Publish(std::move(next));
  return next_number_++;
}

void EventHandlers::Deregister(int32_t module, int32_t event, EventHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  auto next = std::make_unique<List>(*current_.load(std::memory_order_relaxed));
  auto it = std::find_if(next->begin(), next->end(), [&](const Entry& e) {
    return e.module == module && e.event == event && e.handler == handler;
  });
  if (it == next->end()) return;
  next->erase(it);
  Publish(std::move(next));
}

int32_t EventHandlers::Fire(int32_t module, uint32_t event, EventRecord* record) const {
  const List& list = *current_.load(std::memory_order_acquire);
  for (const Entry& entry : list) {
    if (entry.module != module || static_cast<uint32_t>(entry.event) != event) continue;
    const int32_t verdict = entry.handler(module, event, record, entry.data);
    if (verdict != 0) return verdict;
  }
  return 0;
}

std::vector<EventHandlers::Entry> EventHandlers::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return *current_.load(std::memory_order_relaxed);
}

size_t EventHandlers::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_.load(std::memory_order_relaxed)->size();
}

size_t EventHandlers::lists_kept() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lists_.size();
}

}  // namespace vorlyn::hostkit
