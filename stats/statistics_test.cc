/*
 * Drives the statistics code through a TestHost and checks what the host ends up showing. The
 * fixture points the host calls at its TestHost and clears state that lives outside the fixture,
 * so a test starts from zero. The tests then set a mode, register, count and read back a
 * percentage, the items or their values; the hourly rate runs on FakeClock instead of real time.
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
  // Mode 1 is set while registering and counting, and the case's own mode only before the read.
  // The 10/3 case with mode 0 has therefore counted its connections, and 255 comes from the mode
  // alone.
  for (const Case& c : cases) {
    ResetStatistics();
    host::SetStatisticsMode(1);
    RegisterStatistics();
    Count(kConnections, c.connections);
    Count(kTerminated, c.terminated);
    host::SetStatisticsMode(c.mode);
    EXPECT_EQ(TerminatedPercent(), c.want) << c.connections << "/" << c.terminated;
  }
}

TEST_F(StatisticsTest, NoItemsWhenCategoryFailsOrModeIsZero) {
  host_.FailStatsCategory(true);
  RegisterStatistics();
  EXPECT_TRUE(host_.stats_items().empty());
  // 255 means no percentage, unlike 0, which the table above expects for zero connections.
  EXPECT_EQ(TerminatedPercent(), 255);
  host_.FailStatsCategory(false);
  host::SetStatisticsMode(0);
  RegisterStatistics();  // a handle of 0 is retried; with mode 0 no items
  EXPECT_EQ(host_.stats_categories().size(), 1u);
  EXPECT_TRUE(host_.stats_items().empty());
  host::SetStatisticsMode(1);
  RegisterStatistics();
  RegisterStatistics();  // the items are created once
  EXPECT_EQ(host_.stats_items().size(), 8u);
}

// "SMTP connections per hour" is the connections of the last 60 minutes at each greeting,
// and its peak the highest of those.
TEST_F(StatisticsTest, ConnectionsPerHourAreTheLast60Minutes) {
  struct Step {
    const char* name;
    uint64_t advance_ms;  // before the step
    int connections;      // then counted
    int32_t mode;
    int32_t want_rate;
    int32_t want_peak;
  } steps[] = {
      {"first minutes count at once", 0, 7, 1, 7, 7},
      {"more within the hour add up", 30 * 60000, 5, 1, 12, 12},
      {"the first minute falls out after 60 minutes", 30 * 60000, 1, 1, 6, 12},
      {"an hour without traffic", 61 * 60000, 0, 1, 0, 12},
      {"a busier hour raises the peak", 60000, 20, 1, 20, 20},
      {"mode 0 stops the updates", 60000, 3, 0, 20, 20},
  };
  FakeClock::SetTicks(10000000);
  StartStatistics();
  host::SetStatisticsMode(1);
  RegisterStatistics();
  // The steps build on each other. At minute 60 the 7 of minute 0 drop out, so 12 - 7 + 1 = 6,
  // while the peak stays 12.
  for (const Step& s : steps) {
    FakeClock::Advance(s.advance_ms);
    // Counting runs in mode 1, so in the last step only the update sees mode 0.
    host::SetStatisticsMode(1);
    Count(kConnections, s.connections);
    host::SetStatisticsMode(s.mode);
    UpdateConnectionRate();
    EXPECT_EQ(host_.StatValue(kConnectionsPerHour), s.want_rate) << s.name;
    EXPECT_EQ(host_.StatValue(kConnectionsPerHourPeak), s.want_peak) << s.name;
  }
}

}  // namespace
}  // namespace vorlyn::stats
