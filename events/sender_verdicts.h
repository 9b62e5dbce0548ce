// The primary server's verdict on the sender of each connection's current transaction, so that
// a sender is asked about once per transaction and not again at each of its recipients. Keyed
// by the connection's TransactionId; a new transaction (MAIL FROM) or the close forgets it.
// Bounded: past the capacity the oldest entry goes, and an entry older than its lifetime is not
// used (a host that never reports the close leaves entries behind). Internally locked; any
// thread may call it. Times are milliseconds of the caller's clock, passed in.
#ifndef VORLYN_EVENTS_SENDER_VERDICTS_H_
#define VORLYN_EVENTS_SENDER_VERDICTS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vorlyn::events {

class SenderVerdicts {
 public:
  SenderVerdicts(size_t capacity, uint64_t lifetime_ms);

  // The verdict character remembered for this sender (compared without regard to ASCII case
  // or one surrounding pair of angle brackets) on the connection, while it is fresh.
  std::optional<char> Find(uint32_t connection, std::string_view sender, uint64_t now) const;
  // Replaces what the connection had.
  void Remember(uint32_t connection, std::string_view sender, char verdict, uint64_t now);
  void Forget(uint32_t connection);
  size_t Count() const;
  void Clear();

 private:
  struct Entry {
    uint64_t sender;  // keyed hash of the normalised address
    char verdict;
    uint64_t at;
    uint64_t serial;
  };

  // Require: mu_ held. PopFront pops the front place, and its entry if it is still the one
  // there; DropStalePlaces keeps only the places of the entries there.
  void PopFront();
  void DropStalePlaces();

  const size_t capacity_;
  const uint64_t lifetime_ms_;
  // entries_.size(), stored under mu_ after every change: most connections never have an
  // entry, and forgetting theirs reads this instead of taking the lock they would all share.
  std::atomic<size_t> count_{0};
  mutable std::mutex mu_;
  // Guarded by mu_: the entries, and their places in the order they were made (a replaced or
  // forgotten entry's place stays behind and is skipped when it reaches the front).
  std::unordered_map<uint32_t, Entry> entries_;
  std::deque<std::pair<uint32_t, uint64_t>> order_;
  uint64_t next_serial_ = 0;
};

// The plug-in's table: 4096 connections, each verdict used for at most ten minutes.
SenderVerdicts& TransactionSenders();

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_SENDER_VERDICTS_H_
