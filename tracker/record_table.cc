#include "tracker/record_table.h"

#include <utility>

namespace vorlyn::tracker {

size_t RecordTable::Home(uint32_t key) const {
  // Multiplicative hashing, the top bits of the product: the ids of one shard differ only
  // above their low bits, and ids handed out in sequence land far apart.
  return static_cast<uint32_t>(key * 0x9E3779B1u) >> shift_;
}

size_t RecordTable::Probe(uint32_t key) const {
  const size_t mask = slots_.size() - 1;
  size_t i = Home(key);
  // At most half full, so an empty slot ends every probe.
  while (slots_[i].used && slots_[i].key != key) i = (i + 1) & mask;
  return i;
}

SMTPTrans* RecordTable::Find(uint32_t key) {
  if (size_ == 0) return nullptr;
  Slot& slot = slots_[Probe(key)];
  return slot.used ? &slot.record : nullptr;
}

const SMTPTrans* RecordTable::Find(uint32_t key) const {
  if (size_ == 0) return nullptr;
  const Slot& slot = slots_[Probe(key)];
  return slot.used ? &slot.record : nullptr;
}

void RecordTable::Put(uint32_t key, const SMTPTrans& record) {
  if (slots_.empty()) Rehash(kMinCapacity);
  size_t i = Probe(key);
  if (!slots_[i].used) {
    if (2 * (size_ + 1) > slots_.size()) {
      Rehash(2 * slots_.size());
      i = Probe(key);
    }
    slots_[i].key = key;
    slots_[i].used = true;
    ++size_;
  }
  slots_[i].record = record;
}

bool RecordTable::Erase(uint32_t key) {
  if (size_ == 0) return false;
  const size_t i = Probe(key);
  if (!slots_[i].used) return false;
  EraseAt(i);
  return true;
}

void RecordTable::EraseAt(size_t i) {
  const size_t mask = slots_.size() - 1;
  for (size_t j = (i + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
    // The record in j stays when its home lies cyclically in (i, j]: its probe passes no
    // empty slot on the way. Otherwise it moves into the hole, and the hole moves to j.
    const size_t home = Home(slots_[j].key);
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --size_;
}

void RecordTable::Rehash(size_t capacity) {
  Slots next(capacity);
  Slots old = std::exchange(slots_, std::move(next));
  shift_ = 32;
  for (size_t c = capacity; c > 1; c /= 2) --shift_;
  for (const Slot& slot : old) {
    if (slot.used) slots_[Probe(slot.key)] = slot;
  }
}

void RecordTable::Reserve(size_t n) {
  size_t capacity = slots_.empty() ? kMinCapacity : slots_.size();
  while (capacity < 2 * n) capacity *= 2;
  if (capacity != slots_.size()) Rehash(capacity);
}

void RecordTable::ShrinkToFit() {
  size_t capacity = slots_.size();
  while (capacity > kMinCapacity && 8 * size_ <= capacity) capacity /= 4;
  if (capacity < kMinCapacity) capacity = kMinCapacity;
  if (capacity == slots_.size()) return;
  try {
    Rehash(capacity);
  } catch (const std::bad_alloc&) {
    // The larger array serves as well.
  }
}

void RecordTable::Clear() {
  Slots().swap(slots_);
  size_ = 0;
  shift_ = 32;
}

}  // namespace vorlyn::tracker
