/*
 * Checks the hourly sweep and the direct calls against a real quorrel.so bound through a test
 * host, with a fake clock in place of waiting. Each test fills quorrel's tables, moves the clock
 * and then compares the host's whole log and the peak updates, so an extra line fails as surely as
 * a missing one. The last test runs without the library and expects silence.
 */
#include "lists/cleanup.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "stats/statistics.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::lists {
namespace {

using testing::FakeClock;
using testing::LogEntry;
using testing::StatsUpdateCall;
using testing::TestHost;

constexpr uint64_t kHour = 3600000;
constexpr uint64_t kMinute = 60000;

// The host's log shows kLogGeneral as 10 and kPriorityInfo as 20. The counts and the wording must
// match RefreshBlacklist exactly.
LogEntry BlacklistLine(int removed, int remaining) {
  return {10, 20,
          "Blacklist refreshed, " + std::to_string(removed) + " items removed, " +
              std::to_string(remaining) + " remaining."};
}

// The plug-in's units with quorrel.so bound from the test host's folder; quorrel reads the
// fake clock too.
class CleanupTest : public ::testing::Test {
 protected:
  // The order matters: the host interface must be in place before the statistics are registered,
  // and the library installed before DetectAddons looks for it. StartCleanup comes last, so the
  // hour in each test counts from tick 20,000,000.
  void SetUp() override {
    FakeClock::SetTicks(20'000'000);
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    stats::ResetStatistics();
    stats::RegisterStatistics();
    ASSERT_TRUE(host_.Install("quorrel.so"));
    host::ReleaseAddons();
    host::DetectAddons();
    quorrel_ = host::Quorrel();
    // Must be an ASSERT, because the tests call through this pointer without checking it.
    ASSERT_NE(quorrel_, nullptr);
    StartCleanup();
  }
  // Runs before host_ is destroyed, so quorrel is let go while the test host still exists.
  void TearDown() override { host::ReleaseAddons(); }

  // The statistics updates of item 301, in order.
  std::vector<int32_t> PeakUpdates() const {
    std::vector<int32_t> values;
    for (const StatsUpdateCall& call : host_.stats_updates()) {
      if (call.id == stats::kBlacklistedPeak) values.push_back(call.value);
    }
    return values;
  }

  TestHost host_;
  const host::QuorrelApi* quorrel_ = nullptr;
};

TEST_F(CleanupTest, SweepsOnlyAfterMoreThanAnHourAndRestartsTheHour) {
  // Exactly one hour is not enough; the one millisecond added below makes the sweep due.
  FakeClock::Advance(kHour);
  CleanupIfDue();
  EXPECT_TRUE(host_.log().empty());
  FakeClock::Advance(1);
  CleanupIfDue();
  EXPECT_EQ(host_.log(), (std::vector<LogEntry>{BlacklistLine(0, 0)}));

  // The hour counts from that close, not from the start.
  CleanupIfDue();
  FakeClock::Advance(kHour);
  CleanupIfDue();
  EXPECT_EQ(host_.log().size(), 1u);
  FakeClock::Advance(1);
  CleanupIfDue();
  EXPECT_EQ(host_.log(), (std::vector<LogEntry>{BlacklistLine(0, 0), BlacklistLine(0, 0)}));
}

TEST_F(CleanupTest, NothingToRemoveLogsTheBlacklistLineOnly) {
  FakeClock::Advance(kHour + 1);
  // A time of 0 does not mean "already expired": the entry must survive the sweep. Both the entry
  // and the transaction are added after the clock moves, so they are new when it runs.
  quorrel_->AddToBlacklist(7, 0);
  quorrel_->NewTrans(1);
  CleanupIfDue();
  EXPECT_EQ(host_.log(), (std::vector<LogEntry>{BlacklistLine(0, 1)}));
  EXPECT_EQ(PeakUpdates(), (std::vector<int32_t>{1}));
  EXPECT_TRUE(quorrel_->BLCheck(7));
  EXPECT_EQ(quorrel_->GetLastEvent(1), 1u);
}

TEST_F(CleanupTest, ExpiredEntriesAndStaleTransactionsAreRemoved) {
  // Minute 30: keys 1 to 12 get 30 minutes, keys 13 to 15 three hours. The sweep at minute 61
  // finds them 31 minutes old, so 12 go and 3 stay. Transactions 100 to 103 are just as old and
  // go; 200 is new and stays.
  FakeClock::Advance(30 * kMinute);
  for (uint32_t key = 1; key <= 12; ++key) quorrel_->AddToBlacklist(key, 1800000);
  for (uint32_t key = 13; key <= 15; ++key) quorrel_->AddToBlacklist(key, 0);  // 3 hours
  for (uint32_t key = 100; key < 104; ++key) quorrel_->NewTrans(key);
  FakeClock::Advance(31 * kMinute);
  quorrel_->NewTrans(200);
  CleanupIfDue();

  EXPECT_EQ(host_.log(), (std::vector<LogEntry>{
                             BlacklistLine(12, 3),
                             {10, 20, "Transaction list cleaned, 4 entries removed."},
                         }));
  // The size before the sweep goes to the peak item.
  EXPECT_EQ(PeakUpdates(), (std::vector<int32_t>{15}));
  EXPECT_EQ(host_.StatValue(stats::kBlacklistedPeak), 15);
  EXPECT_FALSE(quorrel_->BLCheck(12));
  EXPECT_TRUE(quorrel_->BLCheck(13));
  // 0 is the answer for a transaction that is gone, 1 for the one that was kept.
  EXPECT_EQ(quorrel_->GetLastEvent(100), 0u);
  EXPECT_EQ(quorrel_->GetLastEvent(200), 1u);
}

TEST_F(CleanupTest, ResetEmptiesTheBlacklistAtOnce) {
  // These entries last six hours, so none has expired and only the reset can remove them.
  for (uint32_t key = 1; key <= 4; ++key) quorrel_->AddToBlacklist(key, 21600000);
  ResetBlacklist();
  EXPECT_EQ(quorrel_->BlacklistCount(), 0);
  EXPECT_EQ(host_.log(), (std::vector<LogEntry>{{10, 15, "Vorlyn: Blacklist has been reset"}}));

  FakeClock::Advance(kHour + 1);
  CleanupIfDue();
  EXPECT_EQ(host_.log().back(), BlacklistLine(0, 0));
  // A single update of 0: the later sweep reports even an empty list, and the reset itself
  // reported nothing.
  EXPECT_EQ(PeakUpdates(), (std::vector<int32_t>{0}));
}

TEST_F(CleanupTest, RefreshAndCleanOnDemand) {
  // Called directly, neither looks at the hour.
  quorrel_->AddToBlacklist(1, 1000);
  quorrel_->NewTrans(5);
  // Half an hour and a millisecond, too early for CleanupIfDue, but long enough for the one-second
  // entry to expire and the transaction to go stale.
  FakeClock::Advance(30 * kMinute + 1);
  RefreshBlacklist();
  CleanTransactions();
  EXPECT_EQ(host_.log(), (std::vector<LogEntry>{
                             BlacklistLine(1, 0),
                             {10, 20, "Transaction list cleaned, 1 entries removed."},
                         }));
}

// The fake clock stands still, so all four threads read the same time. A thread that loses either
// fails the exchange or already loads the moved tick and sees 0 ms elapsed; both ways it returns
// without logging.
TEST_F(CleanupTest, SweepsMeetingAtTheHourRunOnce) {
  FakeClock::Advance(kHour + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { CleanupIfDue(); });
  // All threads must be joined before the log is read, or a sweep could still be writing to it.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(host_.log(), (std::vector<LogEntry>{BlacklistLine(0, 0)}));
}

// Does not use the fixture, whose SetUp installs quorrel.so and insists on finding it.
TEST(CleanupWithoutTracker, NothingIsDoneOrLogged) {
  TestHost host;
  host::CopyInterface(host.interface());
  host::ResetPluginState();
  stats::ResetStatistics();
  stats::RegisterStatistics();
  // Drops any library bound earlier, so that the detection below starts from nothing.
  host::ReleaseAddons();
  host::DetectAddons();
  ASSERT_EQ(host::Quorrel(), nullptr);
  FakeClock::SetTicks(1'000'000);
  StartCleanup();
  // Two hours, so a sweep would be due; only the missing quorrel holds it back.
  FakeClock::Advance(2 * kHour);
  CleanupIfDue();
  RefreshBlacklist();
  CleanTransactions();
  ResetBlacklist();
  EXPECT_TRUE(host.log().empty());
  // The peak is not reported either, since RefreshBlacklist returns before counting.
  EXPECT_TRUE(host.stats_updates().empty());
}

}  // namespace
}  // namespace vorlyn::lists
