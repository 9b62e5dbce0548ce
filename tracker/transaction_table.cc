#include "tracker/transaction_table.h"

#include "tracker/sweep.h"

namespace vorlyn::tracker {

TransactionTable::TransactionTable(size_t initial_capacity) {
  // Room up front is only a hint; without it the maps grow on demand.
  try {
    for (Shard& shard : shards_) shard.table.reserve(initial_capacity / kShards + 1);
  } catch (...) {
  }
}

TransactionTable::~TransactionTable() {
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mu);
    std::unordered_map<uint32_t, SMTPTrans>().swap(shard.table);
  }
}

void TransactionTable::NewTrans(uint32_t key, uint64_t now) {
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mu);
  shard.table.insert_or_assign(key, SMTPTrans{0, 1, now});
}

void TransactionTable::RemoveTrans(uint32_t key) {
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mu);
  shard.table.erase(key);
}

void TransactionTable::AddFlag(uint32_t key, uint32_t flag) {
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mu);
  auto it = shard.table.find(key);
  if (it != shard.table.end()) it->second.Flags |= flag;
}

bool TransactionTable::CheckFlag(uint32_t key, uint32_t mask) const {
  const Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mu);
  auto it = shard.table.find(key);
  return it != shard.table.end() && (it->second.Flags & mask) != 0;
}

uint32_t TransactionTable::GetFlags(uint32_t key) const {
  const Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mu);
  auto it = shard.table.find(key);
  return it == shard.table.end() ? 0 : it->second.Flags;
}

void TransactionTable::SetLastEvent(uint32_t key, int32_t event) {
  Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mu);
  auto it = shard.table.find(key);
  if (it != shard.table.end()) it->second.LastEvent = static_cast<uint8_t>(event & 0xFF);
}

uint8_t TransactionTable::GetLastEvent(uint32_t key) const {
  const Shard& shard = ShardOf(key);
  std::lock_guard<std::mutex> lock(shard.mu);
  auto it = shard.table.find(key);
  return it == shard.table.end() ? 0 : it->second.LastEvent;
}

uint16_t TransactionTable::Sweep(uint64_t now) {
  uint16_t removed = 0;
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mu);
    removed = static_cast<uint16_t>(
        removed + RemoveDue(shard.table, [now](const SMTPTrans& r) {
          return AgeAt(now, r.TimeStamp) > kMaxAgeMs;
        }));
  }
  return removed;
}

size_t TransactionTable::Size() const {
  size_t size = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mu);
    size += shard.table.size();
  }
  return size;
}

}  // namespace vorlyn::tracker
