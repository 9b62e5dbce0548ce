/*
 * Runs the statistics functions against a TestHost, whose categories, items and values can be read
 * back, and a fake clock. The module keeps its handles in globals, so they are reset before each
 * test. Within a test, RegisterStatistics has to come before the counts.
 */
#include "stats/statistics.h"

#include <gtest/gtest.h>

#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::stats {
namespace {

using testing::FakeClock;
using testing::TestHost;

class StatisticsTest : public ::testing::Test {
 protected:
  // host_ is a new object for each test, so its interface is copied anew. A handle left from the
  // test before would make RegisterStatistics skip the items.
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    ResetStatistics();
  }
  void Count(int32_t id, int n) {
    for (int i = 0; i < n; ++i) CountStatistic(id, 1);
  }
  TestHost host_;
};

TEST_F(StatisticsTest, TerminatedPercentTable) {
  struct Case {
    int connections;
    int terminated;
    int32_t mode;
    uint8_t want;
  };
  const Case cases[] = {
      {10, 3, 1, 30}, {8, 3, 1, 38},  // 37.5 rounds to the even neighbour
      {8, 1, 2, 12},                  // 12.5 rounds to 12
      {0, 0, 1, 0},   {10, 3, 0, 255}, {4, 4, 1, 100},
  };
  for (const Case& c : cases) {
    // Makes the next registration create new items, so counts do not add up from row to row: 10/3
    // followed by 8/3 would otherwise read 6 of 18, or 33.
    ResetStatistics();
    host::SetStatisticsMode(1);
    RegisterStatistics();
    Count(kConnections, c.connections);
    Count(kTerminated, c.terminated);
    // Set only after counting, so the row with mode 0 shows that the mode alone gives 255 although
    // the totals exist.
    host::SetStatisticsMode(c.mode);
    EXPECT_EQ(TerminatedPercent(), c.want) << c.connections << "/" << c.terminated;
  }
}

TEST_F(StatisticsTest, NoItemsWhenCategoryFailsOrModeIsZero) {
  host_.FailStatsCategory(true);
  RegisterStatistics();
  EXPECT_TRUE(host_.stats_items().empty());
  EXPECT_EQ(TerminatedPercent(), 255);
  host_.FailStatsCategory(false);
  host::SetStatisticsMode(0);
  RegisterStatistics();  // a handle of 0 is retried; with mode 0 no items
  EXPECT_EQ(host_.stats_categories().size(), 1u);
  EXPECT_TRUE(host_.stats_items().empty());
  host::SetStatisticsMode(1);
  RegisterStatistics();
  RegisterStatistics();  // the items are created once
  // Eight is the number of items without a condition; those for Orvik, Dravix and sharing are
  // absent here.
  EXPECT_EQ(host_.stats_items().size(), 8u);
}

TEST_F(StatisticsTest, ConnectionRateAfterAnHour) {
  // Both clocks are set by hand: the ticks decide whether an update is due, the local time gives
  // the hours to divide by.
  FakeClock::SetTicks(10000000);
  FakeClock::SetLocalTime({2026, 12, 1, 14, 8, 0, 0, 0});
  StartStatistics();
  RegisterStatistics();
  Count(kConnections, 7);

  FakeClock::Advance(3600000);  // not more than an hour yet
  FakeClock::SetLocalTime({2026, 12, 1, 14, 9, 0, 0, 0});
  UpdateConnectionRate();
  EXPECT_EQ(host_.StatValue(kConnectionsPerHour), 0);

  FakeClock::Advance(1);
  FakeClock::SetLocalTime({2026, 12, 1, 14, 9, 0, 1, 0});
  UpdateConnectionRate();
  EXPECT_EQ(host_.StatValue(kConnectionsPerHour), 7);
  EXPECT_EQ(host_.StatValue(kConnectionsPerHourPeak), 7);

  Count(kConnections, 3);  // 10 in about 3 hours
  // The ticks count from the last update, the hours from the start: 8:00:00 to 11:00:01 makes 3,
  // and 10 / 3 gives 3.
  FakeClock::Advance(2 * 3600000 + 1);
  FakeClock::SetLocalTime({2026, 12, 1, 14, 11, 0, 1, 0});
  UpdateConnectionRate();
  EXPECT_EQ(host_.StatValue(kConnectionsPerHour), 3);
  EXPECT_EQ(host_.StatValue(kConnectionsPerHourPeak), 7);  // the host keeps the peak
}

}  // namespace
}  // namespace vorlyn::stats
