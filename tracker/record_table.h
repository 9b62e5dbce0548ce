// RecordTable: the SMTPTrans records of one transaction-table shard, keyed by transaction id,
// kept in place in an open-addressed array (linear probing, at most half full). Making and
// removing a record allocates nothing once the array is large enough, and the array takes
// whole cache lines of its own, so two shards' records never share a line. Not locked: the
// shard's lock guards it.
#ifndef VORLYN_TRACKER_RECORD_TABLE_H_
#define VORLYN_TRACKER_RECORD_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace vorlyn::tracker {

struct SMTPTrans {
  uint32_t Flags = 0;      // trigger flags, only ORed in and tested here
  uint8_t LastEvent = 1;   // last SMTP event recorded, 1 when made
  uint64_t TimeStamp = 0;  // clock reading when made; never changed afterwards
};

class RecordTable {
 public:
  // The smallest array; its slots fill whole cache lines.
  static constexpr size_t kMinCapacity = 8;

  // Null when key has no record.
  SMTPTrans* Find(uint32_t key);
  const SMTPTrans* Find(uint32_t key) const;
  // Stores record under key, replacing the one there. Throws std::bad_alloc when the array
  // must grow and cannot; the table is then unchanged.
  void Put(uint32_t key, const SMTPTrans& record);
  // False when key had no record.
  bool Erase(uint32_t key);
  // Removes every record for which is_due(record) holds and returns how many. Allocates
  // nothing; afterwards a sparse array is made smaller where memory allows.
  template <class IsDue>
  size_t RemoveIf(IsDue is_due);
  // Room for n records without growing. Throws std::bad_alloc.
  void Reserve(size_t n);
  // No records and no array.
  void Clear();

  size_t size() const { return size_; }
  size_t capacity() const { return slots_.size(); }

 private:
  struct Slot {
    SMTPTrans record;
    uint32_t key = 0;
    bool used = false;
  };
  static_assert(kMinCapacity * sizeof(Slot) % 64 == 0, "arrays of whole cache lines");

  // Hands out whole, aligned cache lines (every capacity is a multiple of kMinCapacity).
  template <class T>
  struct LineAllocator {
    using value_type = T;
    LineAllocator() = default;
    template <class U>
    LineAllocator(const LineAllocator<U>&) {}
    T* allocate(size_t n) {
      return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64}));
    }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t{64}); }
    bool operator==(const LineAllocator&) const = default;
  };
  using Slots = std::vector<Slot, LineAllocator<Slot>>;

  size_t Home(uint32_t key) const;
  // The slot holding key, or the empty slot where its probe ends. Requires: capacity() > 0.
  size_t Probe(uint32_t key) const;
  // Empties slot i and moves later records of its cluster back, so that no probe stops early.
  void EraseAt(size_t i);
  // Moves every record into a new array of capacity slots. Throws std::bad_alloc.
  void Rehash(size_t capacity);
  // After removals: a smaller array when a quarter of this one would still be at most half
  // full; kept as it is when the allocation fails.
  void ShrinkToFit();

  Slots slots_;
  size_t size_ = 0;
  int shift_ = 32;  // 32 less log2 of the capacity
};

template <class IsDue>
size_t RecordTable::RemoveIf(IsDue is_due) {
  size_t removed = 0;
  // EraseAt may move a later record into slot i, so slot i is looked at again. A record that
  // wrapped round from the front of the array can move to its end and be looked at twice;
  // it was kept the first time and is kept again.
  for (size_t i = 0; i < slots_.size();) {
    if (slots_[i].used && is_due(slots_[i].record)) {
      EraseAt(i);
      ++removed;
    } else {
      ++i;
    }
  }
  if (removed > 0) ShrinkToFit();
  return removed;
}

}  // namespace vorlyn::tracker

#endif  // VORLYN_TRACKER_RECORD_TABLE_H_
