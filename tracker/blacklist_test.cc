/*
 * Checks listing, expiry, default time-to-live and counting with made-up clock readings, so hours
 * pass without waiting. Entries are added at a chosen time, a sweep runs at another, and Listed
 * and Count show what is left.
 */
#include "tracker/blacklist.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlyn::tracker {
namespace {

constexpr uint64_t kT0 = 50'000'000;
constexpr uint32_t kHalfHour = 1'800'000;
constexpr uint32_t kSixHours = 21'600'000;

// Each test gets a new list, so keys and a changed default do not carry over.
class BlacklistTest : public ::testing::Test {
 protected:
  void Add(uint32_t key, uint32_t ttl, uint64_t at = kT0) { list_.Add(key, ttl, at); }
  bool Listed(uint32_t key) const { return list_.Listed(key); }

  Blacklist list_{256};
};

TEST_F(BlacklistTest, DefaultTtlStartsAtThreeHours) { EXPECT_EQ(list_.DefaultTtl(), 10'800'000u); }

TEST_F(BlacklistTest, ListsOnlyAddedKeys) {
  Add(1, kHalfHour);
  Add(0xFFFFFFFFu, kHalfHour);
  EXPECT_TRUE(Listed(1));
  EXPECT_TRUE(Listed(0xFFFFFFFFu));
  EXPECT_FALSE(Listed(2));
  EXPECT_FALSE(Listed(0));
  EXPECT_EQ(list_.Count(), 2);
}

TEST_F(BlacklistTest, SweepRemovesEntriesOlderThanTheirOwnTtl) {
  struct Case {
    const char* name;
    uint32_t ttl;
    uint64_t age;
    bool stays;
  } const cases[] = {
      {"30 min, aged exactly 1,800,000", kHalfHour, 1'800'000, true},
      {"30 min, aged 1,800,001", kHalfHour, 1'800'001, false},
      {"30 min, aged 2 hours", kHalfHour, 7'200'000, false},
      {"6 h, aged 2 hours", kSixHours, 7'200'000, true},
      {"default (3 h), aged 3 h", 0, 10'800'000, true},
      {"default (3 h), aged 3 h + 1", 0, 10'800'001, false},
      {"largest ttl, aged 49 days", 0xFFFFFFFFu, 0xFFFFFFFFull, true},
  };
  // Must exceed the largest age in the table, 4,294,967,295, or now - c.age would wrap below zero.
  const uint64_t now = 100'000'000'000;
  uint32_t key = 0;
  uint16_t want_removed = 0;
  for (const Case& c : cases) {
    // Entries are backdated so that one sweep judges all cases together; the key is the case's
    // position, counted from 1.
    Add(++key, c.ttl, now - c.age);
    if (!c.stays) ++want_removed;
  }
  EXPECT_EQ(list_.RemoveExpired(now), want_removed);
  // Numbering starts again so that each case finds the key it was added under.
  key = 0;
  for (const Case& c : cases) EXPECT_EQ(Listed(++key), c.stays) << c.name;
}

TEST_F(BlacklistTest, ZeroTtlTakesTheDefaultReadAtAddTime) {
  list_.SetDefaultTtl(7'200'000);
  Add(1, 0);
  list_.SetDefaultTtl(60'000);  // entries already stored keep their TTL
  // The age equals the 7,200,000 stored at the time of adding, so the entry stays; had the later
  // default of 60,000 applied, it would go here.
  EXPECT_EQ(list_.RemoveExpired(kT0 + 7'200'000), 0);
  EXPECT_TRUE(Listed(1));
  EXPECT_EQ(list_.RemoveExpired(kT0 + 7'200'001), 1);
  EXPECT_FALSE(Listed(1));
}

TEST_F(BlacklistTest, ZeroTtlNeverExpiresAtOnce) {
  Add(1, 0);
  // If the 0 were stored as it is, an age of 1 would already be past it.
  EXPECT_EQ(list_.RemoveExpired(kT0 + 1), 0);
  EXPECT_TRUE(Listed(1));
}

TEST_F(BlacklistTest, ReAddingRestartsTheClockWithTheNewTtl) {
  struct Case {
    const char* name;
    uint32_t first_ttl;
    uint32_t second_ttl;
    uint64_t sweep_after_second;
    bool stays;
  } const cases[] = {
      // Added at kT0, re-added one hour later.
      {"longer, old one would have expired", kHalfHour, kSixHours, 3'600'000, true},
      {"shorter, expires by the new ttl", kSixHours, kHalfHour, kHalfHour + 1, false},
      {"same, clock restarted", kHalfHour, kHalfHour, kHalfHour, true},
  };
  uint32_t key = 0;
  for (const Case& c : cases) {
    // A list of its own keeps the other cases' entries out of the count and the sweep.
    Blacklist list(16);
    list.Add(++key, c.first_ttl, kT0);
    list.Add(key, c.second_ttl, kT0 + 3'600'000);
    EXPECT_EQ(list.Count(), 1) << c.name;
    // In the first case the sweep comes 7,200,000 after kT0: past the old TTL of 1,800,000, but
    // only 3,600,000 into the new one of 21,600,000. In the last, the age is 1,800,000 from the
    // second add and 5,400,000 from the first, so only a restarted clock keeps the entry.
    list.RemoveExpired(kT0 + 3'600'000 + c.sweep_after_second);
    EXPECT_EQ(list.Listed(key), c.stays) << c.name;
  }
}

TEST_F(BlacklistTest, ClearEmptiesTheTable) {
  for (uint32_t key = 1; key <= 10; ++key) Add(key, kHalfHour);
  EXPECT_EQ(list_.Count(), 10);
  list_.Clear();
  EXPECT_EQ(list_.Count(), 0);
  EXPECT_FALSE(Listed(3));
}

TEST_F(BlacklistTest, SweepOfEmptyTableReturnsZero) { EXPECT_EQ(list_.RemoveExpired(kT0), 0); }

TEST_F(BlacklistTest, SweepKeepsEntryAddedAfterItsClockReading) {
  // Stamped 100 after the sweep's time with a TTL of 1: a plain unsigned subtraction would wrap to
  // a huge age and remove it.
  Add(1, 1, kT0 + 100);
  EXPECT_EQ(list_.RemoveExpired(kT0), 0);
  EXPECT_TRUE(Listed(1));
}

TEST_F(BlacklistTest, CountWrapsAt65536) {
  // Keys 0 to 65,536 make 65,537 entries, one more than 16 bits can count, so 1 is reported.
  for (uint32_t key = 0; key < 65'537; ++key) Add(key, kHalfHour);
  EXPECT_EQ(list_.Count(), 1);
  EXPECT_EQ(list_.RemoveExpired(kT0 + kHalfHour + 1), 1);  // 65,537 removed
  EXPECT_EQ(list_.Count(), 0);
}

}  // namespace
}  // namespace vorlyn::tracker
