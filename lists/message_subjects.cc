#include "lists/message_subjects.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/hash.h"

namespace vorlyn::lists {
namespace {

// RFC 5322 allows one Subject line; a message that brings more counts its first few subjects.
constexpr size_t kMaxSubjectsPerMessage = 8;
// Messages whose end never came (a host without the close event) are dropped oldest first.
constexpr size_t kMaxMessages = 4096;

struct MessageSubjects {
  // How many messages have subjects on record: by_connection.size(), stored under mu after
  // every change. Most messages end without any (a clean connection's Subject line is not
  // counted), and their end then reads this instead of taking the lock that every
  // connection would share. A connection's own record, while it is there, keeps the count
  // above zero as its ending thread sees it.
  std::atomic<size_t> open{0};
  std::mutex mu;
  // Guarded by mu: keyed hashes of the subjects counted, per connection, and the connections
  // in the order their messages began.
  struct Message {
    uint64_t serial = 0;
    std::vector<uint64_t> seen;
  };
  std::unordered_map<uint32_t, Message> by_connection;
  // Places of ended messages stay behind and are skipped when they reach the front.
  std::deque<std::pair<uint32_t, uint64_t>> order;
  uint64_t next_serial = 0;
};

// Requires: messages.mu held. Pops the front place; its message goes if it is still there.
void PopFront(MessageSubjects& messages) {
  const auto [connection, serial] = messages.order.front();
  messages.order.pop_front();
  auto it = messages.by_connection.find(connection);
  if (it != messages.by_connection.end() && it->second.serial == serial) {
    messages.by_connection.erase(it);
  }
}

MessageSubjects& Messages() {
  static MessageSubjects messages;
  return messages;
}

}  // namespace

bool FirstInMessage(uint32_t connection, std::string_view subject) {
  const uint64_t hash = support::KeyedHash(subject);
  MessageSubjects& messages = Messages();
  std::lock_guard<std::mutex> lock(messages.mu);
  auto it = messages.by_connection.find(connection);
  if (it == messages.by_connection.end()) {
    while (!messages.order.empty() && (messages.by_connection.size() >= kMaxMessages ||
                                       messages.order.size() >= 2 * kMaxMessages)) {
      PopFront(messages);
    }
    const uint64_t serial = messages.next_serial++;
    it = messages.by_connection.emplace(connection, MessageSubjects::Message{serial, {}}).first;
    messages.order.emplace_back(connection, serial);
    messages.open.store(messages.by_connection.size(), std::memory_order_relaxed);
  }
  std::vector<uint64_t>& seen = it->second.seen;
  if (std::find(seen.begin(), seen.end(), hash) != seen.end()) return false;
  if (seen.size() >= kMaxSubjectsPerMessage) return false;
  seen.push_back(hash);
  return true;
}

void EndMessageSubjects(uint32_t connection) {
  MessageSubjects& messages = Messages();
  if (messages.open.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(messages.mu);
  messages.by_connection.erase(connection);
  messages.open.store(messages.by_connection.size(), std::memory_order_relaxed);
}

void ResetMessageSubjects() {
  MessageSubjects& messages = Messages();
  std::lock_guard<std::mutex> lock(messages.mu);
  messages.by_connection.clear();
  messages.order.clear();
  messages.open.store(0, std::memory_order_relaxed);
}

}  // namespace vorlyn::lists
