#include "tracker/transaction_table.h"

#include "tracker/sweep.h"

namespace vorlyn::tracker {

TransactionTable::TransactionTable(size_t initial_capacity) {
  // Room up front is only a hint; without it the map grows on demand.
  try {
    table_.reserve(initial_capacity);
  } catch (...) {
  }
}

TransactionTable::~TransactionTable() {
  std::lock_guard<std::mutex> lock(mu_);
  std::unordered_map<uint32_t, SMTPTrans>().swap(table_);
}

void TransactionTable::NewTrans(uint32_t key, uint64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  table_.insert_or_assign(key, SMTPTrans{0, 1, now});
}

void TransactionTable::RemoveTrans(uint32_t key) {
  std::lock_guard<std::mutex> lock(mu_);
  table_.erase(key);
}

void TransactionTable::AddFlag(uint32_t key, uint32_t flag) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = table_.find(key);
  if (it != table_.end()) it->second.Flags |= flag;
}

bool TransactionTable::CheckFlag(uint32_t key, uint32_t mask) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = table_.find(key);
  return it != table_.end() && (it->second.Flags & mask) != 0;
}

uint32_t TransactionTable::GetFlags(uint32_t key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = table_.find(key);
  return it == table_.end() ? 0 : it->second.Flags;
}

void TransactionTable::SetLastEvent(uint32_t key, int32_t event) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = table_.find(key);
  if (it != table_.end()) it->second.LastEvent = static_cast<uint8_t>(event & 0xFF);
}

uint8_t TransactionTable::GetLastEvent(uint32_t key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = table_.find(key);
  return it == table_.end() ? 0 : it->second.LastEvent;
}

uint16_t TransactionTable::Sweep(uint64_t now) {
  std::lock_guard<std::mutex> lock(mu_);
  return RemoveDue(table_,
                   [now](const SMTPTrans& r) { return AgeAt(now, r.TimeStamp) > kMaxAgeMs; });
}

size_t TransactionTable::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return table_.size();
}

}  // namespace vorlyn::tracker
