/*
 * Feeds running totals into a MinuteHistory and checks the window it returns, one entry per
 * minute. The table test gives each case a fresh history, records its totals in order and compares
 * chosen minutes; a second test asks for a window with nothing recorded.
 */
#include "admin/minute_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorlyn::admin {
namespace {

using Counts = MinuteHistory::Counts;
constexpr int64_t kDay = MinuteHistory::kMinutes;
constexpr int64_t kStart = 29'000'000;  // a minute in 2025

// One call to Record. The totals are running sums, so expected counts are differences between
// successive records.
struct Record {
  int64_t minute;
  Counts totals;
};
struct Expect {
  int64_t minutes_ago;  // before now
  Counts want;
};

TEST(MinuteHistoryTest, GrowthGoesToTheMinuteOfTheRecord) {
  // In "each minute its own growth" the first total goes 0, 3, 4 at minutes 0, 1 and 3, so the
  // window holds 1 for now and 3 for two minutes ago. Where a total goes 10, 2, 5, the fall counts
  // as nothing and the last step gives 3.
  struct Case {
    const char* name;
    std::vector<Record> records;
    int64_t now;
    std::vector<Expect> expect;
  } cases[] = {
      {"first record only sets the start",
       {{kStart, {5, 1, 0}}},
       kStart,
       {{0, {0, 0, 0}}}},
      {"growth within one minute adds up",
       {{kStart, {0, 0, 0}}, {kStart, {2, 1, 0}}, {kStart, {5, 1, 1}}},
       kStart,
       {{0, {5, 1, 1}}}},
      {"each minute its own growth",
       {{kStart, {0, 0, 0}}, {kStart + 1, {3, 0, 0}}, {kStart + 3, {4, 2, 1}}},
       kStart + 3,
       {{0, {1, 2, 1}}, {1, {0, 0, 0}}, {2, {3, 0, 0}}, {3, {0, 0, 0}}}},
      {"a total that falls sets a new start",
       {{kStart, {10, 0, 0}}, {kStart + 1, {2, 0, 0}}, {kStart + 2, {5, 0, 0}}},
       kStart + 2,
       {{0, {3, 0, 0}}, {1, {0, 0, 0}}}},
      {"a day later the old minute's slot is reused",
       {{kStart, {0, 0, 0}}, {kStart, {7, 0, 0}}, {kStart + kDay, {8, 0, 0}}},
       kStart + kDay,
       {{0, {1, 0, 0}}, {kDay - 1, {0, 0, 0}}}},
      {"the oldest minute of the window is still there",
       {{kStart, {0, 0, 0}}, {kStart, {4, 0, 0}}},
       kStart + kDay - 1,
       {{kDay - 1, {4, 0, 0}}, {0, {0, 0, 0}}}},
      {"one minute more and it has left the window",
       {{kStart, {0, 0, 0}}, {kStart, {4, 0, 0}}},
       kStart + kDay,
       {{kDay - 1, {0, 0, 0}}}},
      {"a record from a clock that went back a day does not clear the newer minute",
       {{kStart + kDay, {0, 0, 0}}, {kStart + kDay, {6, 0, 0}}, {kStart, {9, 0, 0}}},
       kStart + kDay,
       {{0, {6, 0, 0}}}},
  };
  for (const Case& c : cases) {
    MinuteHistory history;
    for (const Record& r : c.records) history.Record(r.minute, r.totals);
    const std::vector<Counts> window = history.Window(c.now);
    // Fatal on a mismatch, because the indexing below relies on this size.
    ASSERT_EQ(window.size(), static_cast<size_t>(kDay)) << c.name;
    for (const Expect& e : c.expect) {
      // The window runs from oldest to newest: 0 minutes ago is the last entry, kDay - 1 minutes
      // ago is entry 0.
      const Counts& got = window[static_cast<size_t>(kDay - 1 - e.minutes_ago)];
      EXPECT_EQ(got, e.want) << c.name << ", " << e.minutes_ago << " minutes ago";
    }
  }
}

TEST(MinuteHistoryTest, WindowWithoutRecordsIsAllZero) {
  MinuteHistory history;
  int64_t sum = 0;
  for (const Counts& counts : history.Window(kStart)) {
    for (int64_t v : counts) sum += v;
  }
  EXPECT_EQ(sum, 0);
}

}  // namespace
}  // namespace vorlyn::admin
