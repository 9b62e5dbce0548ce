/*
 * Drives StatisticsStore through its public calls, with a new store in each test so that handles
 * and limits start afresh. It covers how each kind treats updates, what is left after a removal,
 * and the category limit.
 */
#include "hostkit/statistics_store.h"

#include <gtest/gtest.h>

namespace vorlyn::hostkit {
namespace {

TEST(StatisticsStoreTest, KindsAddReplaceOrKeepThePeak) {
  StatisticsStore store;
  const int32_t category = store.CreateCategory("Vorlyn");
  ASSERT_GT(category, 0);
  const int32_t count = store.AddItem(category, "Connections", 100, StatisticsStore::kKindCount);
  const int32_t current = store.AddItem(category, "Per hour", 101, StatisticsStore::kKindCurrent);
  const int32_t peak = store.AddItem(category, "Peak", 102, StatisticsStore::kKindPeak);
  EXPECT_NE(count, 100) << "a handle is not the id";
  for (int32_t v : {1, 1, 1}) store.Update(category, 100, v);
  // Both items get 5, 9, 3: the current value ends at the last, 3, and the peak keeps 9. The count
  // above adds 1 three times to reach 3.
  for (int32_t v : {5, 9, 3}) {
    store.Update(category, 101, v);
    store.Update(category, 102, v);
  }
  struct Case {
    const char* name;
    int32_t handle;
    int32_t want;
  } cases[] = {{"count", count, 3}, {"current", current, 3}, {"peak", peak, 9}};
  for (const Case& c : cases) {
    int32_t value = -1;
    EXPECT_TRUE(store.GetValue(c.handle, &value)) << c.name;
    EXPECT_EQ(value, c.want) << c.name;
  }
  EXPECT_EQ(store.Render(), "[Vorlyn]\nConnections = 3\nPer hour = 3\nPeak = 9\n");
}

// The item handle was valid before the removal, so the false below comes from the item being
// erased with its category.
TEST(StatisticsStoreTest, RemovedCategoryAnswersNothing) {
  StatisticsStore store;
  const int32_t category = store.CreateCategory("Gone");
  const int32_t item = store.AddItem(category, "Item", 1, StatisticsStore::kKindCount);
  store.RemoveCategory(category);
  int32_t value = 0;
  EXPECT_FALSE(store.GetValue(item, &value));
  EXPECT_EQ(store.AddItem(category, "Late", 2, 1), 0);
  // The heading disappears as well, not just the item's line.
  EXPECT_EQ(store.Render(), "");
  EXPECT_FALSE(store.GetValue(item, nullptr));
}

TEST(StatisticsStoreTest, CategoryLimit) {
  StatisticsStore store;
  // All 64 categories share one name, which is allowed: the handle tells them apart. The next
  // creation reports the full store with 0.
  for (size_t i = 0; i < StatisticsStore::kMaxCategories; ++i) {
    EXPECT_GT(store.CreateCategory("c"), 0);
  }
  EXPECT_EQ(store.CreateCategory("one too many"), 0);
}

}  // namespace
}  // namespace vorlyn::hostkit
