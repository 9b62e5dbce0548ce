/*
 * Checks the cache's expiry boundary, replacement and eviction with times passed in as plain
 * numbers, so no test waits or reads a real clock.
 */
#include "addons/dravix/answer_cache.h"

#include <gtest/gtest.h>

namespace vorlyn::dravix {
namespace {

CachedAnswer Listed(uint32_t last) {
  return CachedAnswer{AnswerStatus::kListed, {127u << 24 | last}, {}};
}

TEST(AnswerCache, EntryLivesUntilItsExpiryTime) {
  AnswerCache cache(10);
  cache.Store("a", Listed(2), 1000);
  EXPECT_EQ(cache.Find("a", 999), Listed(2));
  EXPECT_EQ(cache.Find("a", 1000), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);  // found expired, still held until dropped
  EXPECT_EQ(cache.DropExpired(1000), 1u);
  EXPECT_EQ(cache.size(), 0u);
}

TEST(AnswerCache, DropExpiredCountsOnlyEntriesWhoseTimeHasCome) {
  AnswerCache cache(10);
  cache.Store("a", Listed(2), 100);
  cache.Store("b", Listed(4), 200);
  cache.Store("c", Listed(10), 200);
  cache.Store("d", Listed(0), 300);
  EXPECT_EQ(cache.DropExpired(99), 0u);
  // At 200 the entry due at 100 and both due at 200 go, which makes 3; d, due at 300, stays.
  EXPECT_EQ(cache.DropExpired(200), 3u);
  EXPECT_EQ(cache.DropExpired(250), 0u);
  EXPECT_EQ(cache.Find("d", 250), Listed(0));
}

TEST(AnswerCache, StoreReplacesAnswerAndExpiry) {
  AnswerCache cache(10);
  cache.Store("a", Listed(2), 100);
  cache.Store("a", Listed(3), 500);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.DropExpired(100), 0u);  // the old expiry is gone with the old answer
  EXPECT_EQ(cache.Find("a", 400), Listed(3));
}

TEST(AnswerCache, FullCacheGivesUpTheEntryThatExpiresFirst) {
  AnswerCache cache(3);
  cache.Store("late", Listed(1), 900);
  cache.Store("soon", Listed(2), 100);
  cache.Store("mid", Listed(3), 500);
  // A fourth name in a cache of 3 pushes out soon, due at 100, although late was stored before it.
  cache.Store("new", Listed(4), 700);
  EXPECT_EQ(cache.size(), 3u);
  // Nothing has expired at time 0, so a miss here means the entry was removed.
  EXPECT_EQ(cache.Find("soon", 0), std::nullopt);
  EXPECT_EQ(cache.Find("late", 0), Listed(1));
  EXPECT_EQ(cache.Find("new", 0), Listed(4));
}

}  // namespace
}  // namespace vorlyn::dravix
