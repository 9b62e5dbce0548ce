/*
 * Each keyed call picks a shard from its key, locks it and works on that shard's RecordTable until
 * it returns, so calls on one shard run one after another while other shards go on. Sweep and Size
 * visit the shards in order and hold one lock at a time, so neither sees the whole table at a
 * single moment.
 */
#include "tracker/transaction_table.h"

#include <new>

#include "tracker/sweep.h"

namespace vorlyn::tracker {

TransactionTable::TransactionTable(size_t initial_capacity) {
  // Room up front is only a hint; without it the tables grow on demand.
  try {
    // The + 1 leaves room in every shard even for a hint below 256: 256 gives 2 records, an array
    // of 8 slots, and 4,096 gives 17, an array of 64.
    for (Shard& shard : shards_) shard.table.Reserve(initial_capacity / kShards + 1);
  } catch (const std::bad_alloc&) {
  }
}

TransactionTable::~TransactionTable() {
  for (Shard& shard : shards_) {
    std::lock_guard<ShardLock> lock(shard.mu);
    shard.table.Clear();
  }
}

void TransactionTable::NewTrans(uint32_t key, uint64_t now) {
  Shard& shard = ShardOf(key);
  std::lock_guard<ShardLock> lock(shard.mu);
  // When the shard's array must grow and cannot, std::bad_alloc leaves here with the shard
  // unchanged and its lock released.
  shard.table.Put(key, SMTPTrans{0, 1, now});
}

void TransactionTable::RemoveTrans(uint32_t key) {
  Shard& shard = ShardOf(key);
  std::lock_guard<ShardLock> lock(shard.mu);
  shard.table.Erase(key);
}

void TransactionTable::AddFlag(uint32_t key, uint32_t flag) {
  Shard& shard = ShardOf(key);
  std::lock_guard<ShardLock> lock(shard.mu);
  // The pointer holds only under the lock: a Put, Erase or RemoveIf on this shard can move
  // records.
  if (SMTPTrans* record = shard.table.Find(key)) record->Flags |= flag;
}

bool TransactionTable::CheckFlag(uint32_t key, uint32_t mask) const {
  const Shard& shard = ShardOf(key);
  std::lock_guard<ShardLock> lock(shard.mu);
  const SMTPTrans* record = shard.table.Find(key);
  return record != nullptr && (record->Flags & mask) != 0;
}

uint32_t TransactionTable::GetFlags(uint32_t key) const {
  const Shard& shard = ShardOf(key);
  std::lock_guard<ShardLock> lock(shard.mu);
  const SMTPTrans* record = shard.table.Find(key);
  return record == nullptr ? 0 : record->Flags;
}

void TransactionTable::SetLastEvent(uint32_t key, int32_t event) {
  Shard& shard = ShardOf(key);
  std::lock_guard<ShardLock> lock(shard.mu);
  if (SMTPTrans* record = shard.table.Find(key)) {
    record->LastEvent = static_cast<uint8_t>(event & 0xFF);
  }
}

uint8_t TransactionTable::GetLastEvent(uint32_t key) const {
  const Shard& shard = ShardOf(key);
  std::lock_guard<ShardLock> lock(shard.mu);
  const SMTPTrans* record = shard.table.Find(key);
  return record == nullptr ? 0 : record->LastEvent;
}

uint16_t TransactionTable::Sweep(uint64_t now) {
  uint16_t removed = 0;
  for (Shard& shard : shards_) {
    std::lock_guard<ShardLock> lock(shard.mu);
    // The sum wraps as it goes: 65,530 and then 10 more give 4.
    removed = static_cast<uint16_t>(removed + shard.table.RemoveIf([now](const SMTPTrans& r) {
      return AgeAt(now, r.TimeStamp) > kMaxAgeMs;
    }));
  }
  return removed;
}

size_t TransactionTable::Size() const {
  size_t size = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard<ShardLock> lock(shard.mu);
    size += shard.table.size();
  }
  return size;
}

}  // namespace vorlyn::tracker
