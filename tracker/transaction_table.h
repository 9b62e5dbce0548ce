// TransactionTable: one SMTPTrans record per watched SMTP connection, keyed by the host's
// 32-bit transaction id. Internally locked: the records are spread over shards by key, each
// with its own lock, and every member takes the lock of the record's shard for its whole work
// (the sweep takes each shard's in turn), so any SMTP thread may call it. Each shard, lock and
// records alike, has cache lines of its own, and the host hands out transaction ids in
// sequence, so the connections open at one time fall on different shards and do not write
// each other's lines; making and removing a record allocates nothing. Time is passed in by
// the caller.
#ifndef VORLYN_TRACKER_TRANSACTION_TABLE_H_
#define VORLYN_TRACKER_TRANSACTION_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tracker/record_table.h"
#include "tracker/shard_lock.h"

namespace vorlyn::tracker {

class TransactionTable {
 public:
  // Records older than this many milliseconds are removed by Sweep(); exactly this old stays.
  static constexpr uint64_t kMaxAgeMs = 1'800'000;

  explicit TransactionTable(size_t initial_capacity);
  // Frees the records while holding the lock.
  ~TransactionTable();
  TransactionTable(const TransactionTable&) = delete;
  TransactionTable& operator=(const TransactionTable&) = delete;

  // Makes a fresh record (Flags 0, LastEvent 1, TimeStamp now), replacing one already there.
  void NewTrans(uint32_t key, uint64_t now);
  // Absent keys are no error: updates do nothing, reads give false or 0.
  void RemoveTrans(uint32_t key);
  void AddFlag(uint32_t key, uint32_t flag);
  bool CheckFlag(uint32_t key, uint32_t mask) const;
  uint32_t GetFlags(uint32_t key) const;
  // Stores the low 8 bits of event.
  void SetLastEvent(uint32_t key, int32_t event);
  uint8_t GetLastEvent(uint32_t key) const;
  // Removes every record older than kMaxAgeMs at now; the count wraps at 65,536.
  uint16_t Sweep(uint64_t now);
  size_t Size() const;

 private:
  static constexpr size_t kShards = 256;
  // Two cache lines: some processors fetch lines in pairs.
  struct alignas(128) Shard {
    mutable ShardLock mu;
    // Guarded by mu.
    RecordTable table;
  };
  // Transaction ids are handed out in sequence, so the low bits spread them evenly and
  // connections open at the same time seldom share a shard.
  Shard& ShardOf(uint32_t key) { return shards_[key % kShards]; }
  const Shard& ShardOf(uint32_t key) const { return shards_[key % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace vorlyn::tracker

#endif  // VORLYN_TRACKER_TRANSACTION_TABLE_H_
