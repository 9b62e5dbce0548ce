/*
 * Checks the public members of TransactionTable from a single thread, with clock readings passed
 * in as plain numbers, so half an hour passes without waiting. Records are made with NewTrans,
 * changed, and swept at a chosen time. No member returns a record, so its presence is read from
 * GetLastEvent, 0 for an absent key and 1 for a fresh one.
 */
#include "tracker/transaction_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace vorlyn::tracker {
namespace {

constexpr uint64_t kT0 = 5'000'000;

class TransactionTableTest : public ::testing::Test {
 protected:
  // Built anew for each test. 256 / 256 + 1 reserves 2 records in each shard, an array of 8 slots,
  // which the largest test outgrows.
  TransactionTable table_{256};
};

TEST_F(TransactionTableTest, FreshRecordHasLastEventOneAndNoFlags) {
  table_.NewTrans(7, kT0);
  EXPECT_EQ(table_.GetLastEvent(7), 1);
  EXPECT_EQ(table_.GetFlags(7), 0u);
  EXPECT_FALSE(table_.CheckFlag(7, 0xFFFFFFFF));
}

TEST_F(TransactionTableTest, AbsentKeyReadsAsEmptyAndUpdatesDoNothing) {
  // Never added, and added then removed, behave alike.
  table_.NewTrans(2, kT0);
  table_.RemoveTrans(2);
  for (uint32_t key : {1u, 2u}) {
    SCOPED_TRACE(key);
    table_.AddFlag(key, 0x10);
    table_.SetLastEvent(key, 9);
    EXPECT_EQ(table_.GetFlags(key), 0u);
    EXPECT_EQ(table_.GetLastEvent(key), 0);
    EXPECT_FALSE(table_.CheckFlag(key, 0x10));
    table_.RemoveTrans(key);  // no error
  }
  // An update that made a record for an absent key would show here.
  EXPECT_EQ(table_.Size(), 0u);
}

TEST_F(TransactionTableTest, FlagsAccumulateAndCheckTestsAnyBitOfTheMask) {
  struct Case {
    const char* name;
    std::initializer_list<uint32_t> added;
    uint32_t mask;
    uint32_t want_flags;
    bool want_check;
  };
  const Case cases[] = {
      {"flag 0 changes nothing", {0}, 0x1, 0, false},
      {"two bits both kept", {0x1, 0x8}, 0x8, 0x9, true},
      {"mask 0 is false", {0x1}, 0, 0x1, false},
      {"mask of several bits, one set", {0x4}, 0x3 | 0x4 | 0x100, 0x4, true},
      {"mask of bits not set", {0x4}, 0x3, 0x4, false},
      {"high bit", {0x80000000u}, 0x80000000u, 0x80000000u, true},
      {"same bit twice", {0x2, 0x2}, 0x2, 0x2, true},
  };
  uint32_t key = 100;
  for (const Case& c : cases) {
    // A key of its own for each case, so no flags carry over from the one before.
    ++key;
    table_.NewTrans(key, kT0);
    for (uint32_t flag : c.added) table_.AddFlag(key, flag);
    EXPECT_EQ(table_.GetFlags(key), c.want_flags) << c.name;
    EXPECT_EQ(table_.CheckFlag(key, c.mask), c.want_check) << c.name;
  }
}

TEST_F(TransactionTableTest, SetLastEventKeepsTheLowEightBits) {
  struct Case {
    int32_t event;
    uint8_t want;
  } const cases[] = {{2, 2}, {15, 15}, {255, 255}, {256, 0}, {258, 2}, {-1, 255}, {0, 0}};
  // One record serves all cases, since each store replaces the last: 258 is 0x102 and leaves 2, -1
  // has all bits set and leaves 255, and the closing 0 must overwrite that 255.
  table_.NewTrans(3, kT0);
  for (const Case& c : cases) {
    table_.SetLastEvent(3, c.event);
    EXPECT_EQ(table_.GetLastEvent(3), c.want) << "event " << c.event;
  }
}

TEST_F(TransactionTableTest, UpdatesChangeOnlyTheirOwnField) {
  table_.NewTrans(4, kT0);
  table_.AddFlag(4, 0x20);
  table_.SetLastEvent(4, 8);
  table_.AddFlag(4, 0x1);
  EXPECT_EQ(table_.GetFlags(4), 0x21u);
  EXPECT_EQ(table_.GetLastEvent(4), 8);
  // The time stamp is untouched by updates: the record still expires from kT0.
  EXPECT_EQ(table_.Sweep(kT0 + TransactionTable::kMaxAgeMs + 1), 1);
}

TEST_F(TransactionTableTest, NewTransOnPresentKeyMakesAFreshRecord) {
  table_.NewTrans(5, kT0);
  table_.AddFlag(5, 0x3);
  table_.SetLastEvent(5, 9);
  // At the sweep below this record is 800,001 ms old, within the limit, where the first stamp
  // would give 1,800,001.
  table_.NewTrans(5, kT0 + 1'000'000);
  EXPECT_EQ(table_.Size(), 1u);
  EXPECT_EQ(table_.GetFlags(5), 0u);
  EXPECT_EQ(table_.GetLastEvent(5), 1);
  // New time stamp: not due when the first one would have been.
  EXPECT_EQ(table_.Sweep(kT0 + TransactionTable::kMaxAgeMs + 1), 0);
  EXPECT_EQ(table_.GetLastEvent(5), 1);
}

TEST_F(TransactionTableTest, NewTransAfterRemoveMakesAFreshRecord) {
  table_.NewTrans(6, kT0);
  // 15 would still read back if the new record took over the event of the removed one.
  table_.SetLastEvent(6, 15);
  table_.RemoveTrans(6);
  table_.NewTrans(6, kT0);
  EXPECT_EQ(table_.GetLastEvent(6), 1);
  EXPECT_EQ(table_.GetFlags(6), 0u);
}

TEST_F(TransactionTableTest, SweepRemovesOnlyRecordsOlderThanThirtyMinutes) {
  struct Case {
    const char* name;
    uint64_t age;
    bool stays;
  } const cases[] = {
      {"made now", 0, true},
      {"exactly 1,800,000 ms", 1'800'000, true},
      {"1,800,001 ms", 1'800'001, false},
      {"a day", 86'400'000, false},
  };
  const uint64_t now = 100'000'000;
  uint32_t key = 0;
  // Keys 1 to 4 follow the order of the cases. The oldest stamp is 13,600,000, so no subtraction
  // wraps below zero.
  for (const Case& c : cases) table_.NewTrans(++key, now - c.age);
  int removed = 0;
  for (const Case& c : cases) removed += c.stays ? 0 : 1;
  EXPECT_EQ(table_.Sweep(now), removed);
  key = 0;
  for (const Case& c : cases) EXPECT_EQ(table_.GetLastEvent(++key) == 1, c.stays) << c.name;
}

TEST_F(TransactionTableTest, SweepOfEmptyTableReturnsZero) { EXPECT_EQ(table_.Sweep(kT0), 0); }

TEST_F(TransactionTableTest, SweepKeepsRecordMadeAfterItsClockReading) {
  // Another thread may add a record between the sweep's clock reading and its lock.
  table_.NewTrans(9, kT0 + 10);
  // Unsigned 5,000,000 - 5,000,010 would wrap to a huge age and remove the record; AgeAt gives 0
  // instead.
  EXPECT_EQ(table_.Sweep(kT0), 0);
  EXPECT_EQ(table_.GetLastEvent(9), 1);
}

TEST_F(TransactionTableTest, SweepRemovesEveryDueRecordOfALargeTableAndCountsModulo65536) {
  // 65,537 due records interleaved with records that stay: the count wraps to 1, and removing
  // while visiting skips none of the due ones.
  const uint64_t now = 10'000'000'000;
  const uint32_t due = 65'537;
  for (uint32_t k = 0; k < due; ++k) {
    // Even keys are due, aged 1,800,001 to 1,865,537 ms; odd keys are at most 999 ms old.
    table_.NewTrans(2 * k, now - TransactionTable::kMaxAgeMs - 1 - k);
    table_.NewTrans(2 * k + 1, now - k % 1000);
  }
  // 1 would also fit a sweep that took a single record, so the size and the loop below settle that
  // 65,537 of the 131,074 went.
  EXPECT_EQ(table_.Sweep(now), 1);
  EXPECT_EQ(table_.Size(), due);
  for (uint32_t k = 0; k < due; ++k) {
    ASSERT_EQ(table_.GetLastEvent(2 * k), 0) << "due record " << 2 * k << " left behind";
  }
}

}  // namespace
}  // namespace vorlyn::tracker
