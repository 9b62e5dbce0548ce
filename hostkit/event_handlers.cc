/*
 * Keeps handler registrations in an immutable list that is copied, changed and swapped in under
 * the lock. Fire takes a reference to the current list and walks it unlocked, so changes affect
 * later firings only.
 */
#include "hostkit/event_handlers.h"

#include <algorithm>

namespace vorlyn::hostkit {

// Starting with an empty list means list_ is never null when the other methods dereference it.
EventHandlers::EventHandlers() : list_(std::make_shared<const List>()) {}

int32_t EventHandlers::Register(int32_t module, int32_t event, EventHandler handler, void* data) {
  if (!handler) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  auto next = std::make_shared<List>(*list_);
  next->push_back({module, event, handler, data});
  list_ = std::move(next);
  return next_number_++;
}

void EventHandlers::Deregister(int32_t module, int32_t event, EventHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  auto next = std::make_shared<List>(*list_);
  auto it = std::find_if(next->begin(), next->end(), [&](const Entry& e) {
    return e.module == module && e.event == event && e.handler == handler;
  });
  // With no match the copy is discarded and the current list stays.
  if (it == next->end()) return;
  next->erase(it);
  list_ = std::move(next);
}

int32_t EventHandlers::Fire(int32_t module, uint32_t event, EventRecord* record) const {
  std::shared_ptr<const List> list;
  {
    // The lock is released before handlers run, so a handler may register or deregister without
    // deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    list = list_;
  }
  for (const Entry& entry : *list) {
    // Events are registered signed but fired unsigned; the cast makes them comparable.
    if (entry.module != module || static_cast<uint32_t>(entry.event) != event) continue;
    const int32_t verdict = entry.handler(module, event, record, entry.data);
    if (verdict != 0) return verdict;
  }
  return 0;
}

std::vector<EventHandlers::Entry> EventHandlers::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return *list_;
}

size_t EventHandlers::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_->size();
}

}  // namespace vorlyn::hostkit
