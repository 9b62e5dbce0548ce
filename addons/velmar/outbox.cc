/*
 * Keeps records in a deque behind one mutex, where Push appends or counts a drop, Take moves out
 * the oldest and Return puts a failed batch back in front.
 */
#include "addons/velmar/outbox.h"

#include <utility>

namespace vorlyn::velmar {

Outbox::Outbox(size_t limit, std::function<void()> wake) : limit_(limit), wake_(std::move(wake)) {}

bool Outbox::Push(Record record) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.size() >= limit_) {
      ++dropped_;
      return false;
    }
    was_empty = queue_.empty();
    queue_.push_back(std::move(record));
  }
  // Only a push that finds the queue empty wakes the reader, so the reader must call Take until it
  // gets nothing, as Flush does.
  if (was_empty && wake_) wake_();
  return true;
}

std::vector<Record> Outbox::Take(size_t max) {
  std::vector<Record> batch;
  std::lock_guard<std::mutex> lock(mu_);
  const size_t n = queue_.size() < max ? queue_.size() : max;
  batch.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  return batch;
}

void Outbox::Return(std::vector<Record> batch) {
  std::lock_guard<std::mutex> lock(mu_);
  const size_t room = limit_ > queue_.size() ? limit_ - queue_.size() : 0;
  size_t skip = 0;
  if (batch.size() > room) {
    skip = batch.size() - room;
    dropped_ += skip;
  }
  // Walking backwards keeps the order: with limit 4, queue 2, 3, 4 and batch 0, 1, skip is 1 and
  // only record 1 goes in front.
  for (size_t i = batch.size(); i > skip; --i) queue_.push_front(std::move(batch[i - 1]));
}

size_t Outbox::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

uint64_t Outbox::dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

}  // namespace vorlyn::velmar
