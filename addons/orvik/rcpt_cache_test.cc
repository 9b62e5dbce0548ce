#include "addons/orvik/rcpt_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::orvik {
namespace {

constexpr uint64_t kMinute = 60 * 1000;
constexpr uint64_t kStart = 5000000;

class RcptCacheTest : public ::testing::Test {
 protected:
  RcptCache cache_{{24 * 60 * kMinute, 30 * kMinute, kMinute}};

  // The verdict found, or '-' when the address is not cached; *removed gets the count.
  char Find(const std::string& address, uint64_t at, int16_t* removed = nullptr) {
    const RcptCache::Lookup lookup = cache_.Check(address, at);
    if (removed != nullptr) *removed = lookup.removed;
    return lookup.found ? lookup.verdict : '-';
  }
};

TEST_F(RcptCacheTest, FindsWhatWasStoredWithoutRegardToCase) {
  cache_.Add("<Joe@Relay.Test>", '8', kStart);
  EXPECT_EQ(Find("<JOE@relay.test>", kStart), '8');
  EXPECT_EQ(Find("joe@RELAY.TEST", kStart), '8');
  EXPECT_EQ(Find("<ann@relay.test>", kStart), '-');
  EXPECT_EQ(cache_.Count(), 1u);
}

TEST_F(RcptCacheTest, EachVerdictLivesItsLifetime) {
  struct Case {
    const char* name;
    char verdict;
    uint64_t lifetime;
  } cases[] = {
      {"acceptable", '0', 24 * 60 * kMinute},
      {"not valid", '8', 30 * kMinute},
      {"refused", '6', 30 * kMinute},
      {"no answer about the address", '1', kMinute},
      {"a temporary refusal", '7', kMinute},
      {"any other", '3', 30 * kMinute},
  };
  for (const Case& c : cases) {
    RcptCache cache({24 * 60 * kMinute, 30 * kMinute, kMinute});
    cache.Add("<x@relay.test>", c.verdict, kStart);
    const RcptCache::Lookup before = cache.Check("<x@relay.test>", kStart + c.lifetime - 1);
    EXPECT_TRUE(before.found) << c.name;
    EXPECT_EQ(before.verdict, c.verdict) << c.name;
    EXPECT_EQ(before.removed, 0) << c.name;
    const RcptCache::Lookup after = cache.Check("<x@relay.test>", kStart + c.lifetime);
    EXPECT_FALSE(after.found) << c.name;
    EXPECT_EQ(after.removed, 1) << c.name;
    EXPECT_EQ(cache.Count(), 0u) << c.name;
  }
}

TEST_F(RcptCacheTest, ReportsEveryExpiredEntryDroppedOnBothOutcomes) {
  for (int i = 0; i < 3; ++i) cache_.Add("<old" + std::to_string(i) + "@relay.test>", '8', kStart);
  cache_.Add("<kept@relay.test>", '0', kStart);
  cache_.Add("<late@relay.test>", '6', kStart + 10 * kMinute);

  int16_t removed = -1;
  // The three old entries expire exactly now and go, even though the lookup itself misses; the
  // late one runs until minute 40 and stays.
  EXPECT_EQ(Find("<nobody@relay.test>", kStart + 30 * kMinute, &removed), '-');  // a miss
  EXPECT_EQ(removed, 3);
  EXPECT_EQ(cache_.Count(), 2u);

  EXPECT_EQ(Find("<kept@relay.test>", kStart + 30 * kMinute, &removed), '0');  // nothing left
  EXPECT_EQ(removed, 0);

  EXPECT_EQ(Find("<kept@relay.test>", kStart + 40 * kMinute, &removed), '0');  // a hit
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(cache_.Count(), 1u);
}

TEST_F(RcptCacheTest, StoringTheSameVerdictAgainKeepsTheExpiry) {
  cache_.Add("<x@relay.test>", '8', kStart);
  cache_.Add("<x@relay.test>", '8', kStart + 20 * kMinute);  // stored again on a cache hit
  // The second Add left the expiry at minute 30; a fresh lifetime would have run to minute 50.
  EXPECT_EQ(Find("<x@relay.test>", kStart + 30 * kMinute), '-');
}

TEST_F(RcptCacheTest, AChangedVerdictStartsAFreshLifetime) {
  cache_.Add("<x@relay.test>", '8', kStart);
  cache_.Add("<X@relay.test>", '0', kStart + 20 * kMinute);
  EXPECT_EQ(Find("<x@relay.test>", kStart + 30 * kMinute), '0');
  EXPECT_EQ(cache_.Count(), 1u);
}

TEST_F(RcptCacheTest, AnExpiredEntryStoredAgainLivesAgain) {
  cache_.Add("<x@relay.test>", '8', kStart);
  // The old entry ran out at minute 30 but was not swept, so Add has to replace it rather than
  // return early; the new one lives to minute 61.
  cache_.Add("<x@relay.test>", '8', kStart + 31 * kMinute);
  EXPECT_EQ(Find("<x@relay.test>", kStart + 59 * kMinute), '8');
}

TEST(RcptCacheCapacityTest, AFullCacheGivesUpTheEntryNearestToExpiry) {
  RcptCache cache({10 * kMinute, kMinute, kMinute}, 3);
  cache.Add("<a@relay.test>", '0', kStart);  // expires at +10 min
  cache.Add("<b@relay.test>", '8', kStart);  // expires at +1 min
  cache.Add("<c@relay.test>", '0', kStart);
  cache.Add("<d@relay.test>", '0', kStart);
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_FALSE(cache.Check("<b@relay.test>", kStart).found);
  EXPECT_TRUE(cache.Check("<a@relay.test>", kStart).found);
  EXPECT_TRUE(cache.Check("<d@relay.test>", kStart).found);
}

TEST(RcptCacheCapacityTest, AFullCacheDropsExpiredEntriesFirst) {
  RcptCache cache({10 * kMinute, kMinute, kMinute}, 3);
  cache.Add("<a@relay.test>", '8', kStart);
  cache.Add("<b@relay.test>", '8', kStart);
  cache.Add("<c@relay.test>", '0', kStart);
  cache.Add("<d@relay.test>", '0', kStart + 2 * kMinute);  // a and b have expired by now
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_TRUE(cache.Check("<c@relay.test>", kStart + 2 * kMinute).found);
  EXPECT_TRUE(cache.Check("<d@relay.test>", kStart + 2 * kMinute).found);
}

}  // namespace
}  // namespace vorlyn::orvik
