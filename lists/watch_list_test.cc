/*
 * Exercises the ring with explicit times, then from several threads at once, and last through the
 * free functions with a fake clock and loaded settings. The ring tests state times as offsets from
 * a fixed start, so each case can sit exactly on a window boundary. Expectations come in pairs
 * where possible, one at the limit and one just past it, which pins a count or an age to a single
 * value. The free functions work on rings that outlive a test, so their fixture empties them
 * before and after each one.
 */
#include "lists/watch_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::lists {
namespace {

using testing::FakeClock;
using testing::TestHost;

constexpr uint64_t kWindow = 120000;
constexpr int32_t kLimit = 5;
constexpr uint64_t kStart = 5000000;

// A ring driven with explicit times, with the IP watch list's default window and limit.
class WatchRingTest : public ::testing::Test {
 protected:
  void Add(const std::string& ip, uint64_t at) { ring_.Add(ip, kWindow, kStart + at); }
  // The limit passed here has no effect, since check_count is false; only the age decides.
  bool Live(const std::string& ip, uint64_t at) {
    return ring_.Check(ip, false, kWindow, kLimit, kStart + at);
  }
  // True only for a live entry whose count is at least limit, so a false result can mean either
  // expired or too few events.
  bool Reached(const std::string& ip, uint64_t at, int32_t limit = kLimit) {
    return ring_.Check(ip, true, kWindow, limit, kStart + at);
  }
  static std::string Ip(int i) { return "198.51.100." + std::to_string(i); }
  WatchRing ring_;
};

TEST_F(WatchRingTest, CountingWithinTheWindow) {
  struct Case {
    const char* name;
    std::vector<uint64_t> adds;  // ms after the start
    uint64_t check_at;
    bool want_live;
    bool want_reached;
  };
  // An entry first stamped at offset 0 has age 119999 at kWindow - 1 and is still live; at kWindow
  // its age is 120000 and it is gone.
  const Case cases[] = {
      {"four adds", {0, 10, 20, 30}, 30, true, false},
      {"fifth add within the window", {0, 10, 20, 30, 40}, 40, true, true},
      {"fifth add as the window closes", {0, 10, 20, 30, kWindow - 1}, kWindow - 1, true, true},
      // The window counts from the first event: the fifth starts a fresh entry with count 1.
      {"first add one window old at the fifth",
       {0, 30000, 60000, 90000, kWindow},
       kWindow,
       true,
       false},
      {"check one window after the first add", {0, 10, 20, 30, 40}, kWindow, false, false},
      {"check 1 ms earlier", {0, 10, 20, 30, 40}, kWindow - 1, true, true},
      {"six adds", {0, 1, 2, 3, 4, 5}, 5, true, true},
      {"no adds", {}, 0, false, false},
  };
  for (const Case& c : cases) {
    // One ring serves all the cases, and they reuse the same address, so leftovers would add to
    // the next count.
    ring_.Clear();
    for (uint64_t at : c.adds) Add(Ip(7), at);
    EXPECT_EQ(Live(Ip(7), c.check_at), c.want_live) << c.name;
    EXPECT_EQ(Reached(Ip(7), c.check_at), c.want_reached) << c.name;
  }
}

TEST_F(WatchRingTest, CountIsComparedAtLeastLimit) {
  // All three land on one entry with count 3, which passes limit 3 and fails limit 4. Limit 0 is
  // met by any live entry.
  for (int i = 0; i < 3; ++i) Add(Ip(7), 0);
  EXPECT_TRUE(Reached(Ip(7), 0, 3));
  EXPECT_FALSE(Reached(Ip(7), 0, 4));
  EXPECT_TRUE(Reached(Ip(7), 0, 0));
}

TEST_F(WatchRingTest, EntryExactlyOneWindowOldIsGone) {
  Add(Ip(1), 0);
  EXPECT_TRUE(Live(Ip(1), kWindow - 1));
  EXPECT_FALSE(Live(Ip(1), kWindow));
  // An add at the boundary starts a fresh entry rather than counting on the old one.
  for (int i = 0; i < 4; ++i) Add(Ip(1), kWindow);
  // The first of the four adds opened a new entry, so the count is 4. Had they continued the old
  // entry it would be 5 and this would fail.
  EXPECT_FALSE(Reached(Ip(1), kWindow));
  Add(Ip(1), kWindow);
  EXPECT_TRUE(Reached(Ip(1), kWindow));
}

TEST_F(WatchRingTest, EntryStampedAfterTheCallersClockReadingIsLive) {
  // Another thread read the clock later but took the lock first.
  Add(Ip(1), 1000);
  // The check's clock is 1 ms behind the stamp, which must give age 0; a plain unsigned
  // subtraction would wrap to a huge age.
  EXPECT_TRUE(Live(Ip(1), 999));
  Add(Ip(1), 999);
  Add(Ip(1), 999);
  // Both late adds must join the existing entry: 1 + 2 = 3. If they had missed it, they would have
  // opened a second entry reaching only 2.
  EXPECT_TRUE(Reached(Ip(1), 1000, 3));
}

TEST_F(WatchRingTest, TwentySixthAddressOverwritesTheFirst) {
  // Addresses 0 to 24 fill the 25 slots, and address 25 wraps round to slot 0.
  for (int i = 0; i < 26; ++i) Add(Ip(i), 0);
  EXPECT_FALSE(Live(Ip(0), 0));
  for (int i = 1; i < 26; ++i) EXPECT_TRUE(Live(Ip(i), 0)) << Ip(i);
  // The write position wrapped to 1: the next newcomer takes the second address's slot.
  Add(Ip(26), 0);
  EXPECT_FALSE(Live(Ip(1), 0));
  EXPECT_TRUE(Live(Ip(2), 0));
}

TEST_F(WatchRingTest, LiveEntryIsOverwrittenWhenTheWritePositionComesRound) {
  for (int i = 0; i < 5; ++i) Add(Ip(0), 0);  // slot 0, count 5
  for (int i = 1; i < 25; ++i) Add(Ip(i), 0);
  EXPECT_TRUE(Reached(Ip(0), 0));
  // Repeated adds did not move the write position, so 25 distinct addresses brought it back to
  // slot 0. A count of 5 gives the entry no protection.
  Add(Ip(25), 0);
  EXPECT_FALSE(Live(Ip(0), 0));
  Add(Ip(0), 0);  // slot 1, count 1
  EXPECT_TRUE(Live(Ip(0), 0));
  EXPECT_FALSE(Reached(Ip(0), 0, 2));
}

TEST_F(WatchRingTest, RemoveAbsentAddressChangesNothing) {
  for (int i = 0; i < 5; ++i) Add(Ip(1), 0);
  Add(Ip(2), 0);
  ring_.Remove(Ip(3));
  // The trailing space makes this a different text, so the entry for the plain address stays.
  ring_.Remove("198.51.100.1 ");
  EXPECT_TRUE(Reached(Ip(1), 0));
  EXPECT_TRUE(Live(Ip(2), 0));
}

TEST_F(WatchRingTest, RemoveClearsOnlyTheLowerIndexedEntryWhateverItsAge) {
  Add(Ip(1), 0);                                         // slot 0, expires at kWindow
  for (int i = 0; i < 3; ++i) Add(Ip(1), kWindow + 10);  // slot 1, count 3
  ring_.Remove(Ip(1));                                   // clears the expired slot 0
  // The removal stopped at the first match by index, leaving slot 1 with its count of 3; a second
  // call is needed to clear it.
  EXPECT_TRUE(Reached(Ip(1), kWindow + 10, 3));
  ring_.Remove(Ip(1));
  EXPECT_FALSE(Live(Ip(1), kWindow + 10));
}

TEST_F(WatchRingTest, RemoveLeavesTheWritePosition) {
  Add(Ip(1), 0);  // slot 0
  Add(Ip(2), 0);  // slot 1
  ring_.Remove(Ip(1));
  // The next newcomers go to slots 2..24 and then 0; slot 1 is the 25th to be taken.
  for (int i = 3; i < 27; ++i) Add(Ip(i), 0);
  // Addresses 3 to 25 took slots 2 to 24 and address 26 took slot 0, so slot 1 still holds address
  // 2 until the next add.
  EXPECT_TRUE(Live(Ip(2), 0));
  Add(Ip(27), 0);
  EXPECT_FALSE(Live(Ip(2), 0));
}

TEST_F(WatchRingTest, AddressesAreComparedAsText) {
  for (int i = 0; i < 5; ++i) Add("192.0.2.7", 0);
  EXPECT_TRUE(Reached("192.0.2.7", 0));
  EXPECT_FALSE(Live("192.0.2.07", 0));
  EXPECT_FALSE(Live("192.0.2.70", 0));
  EXPECT_FALSE(Live("192.0.2.", 0));
  Add("192.0.2.07", 0);
  // The variant spelling has an entry of its own with count 1, so it inherits none of the five
  // events above.
  EXPECT_FALSE(Reached("192.0.2.07", 0, 2));
  ring_.Remove("192.0.2.07");
  EXPECT_TRUE(Reached("192.0.2.7", 0));
}

TEST_F(WatchRingTest, MergeKeepsTheLargerCountAndTheEarlierStart) {
  struct Case {
    const char* name;
    int local_adds;          // at 1000 ms
    uint64_t shared_first;   // ms after the start
    int32_t shared_count;
    uint64_t check_at;
    bool want_reached;
  };
  // In the fourth case the local entry from offset 1000 would be only 119000 ms old at kWindow.
  // Merging a start of 0 makes it 120000, so it has expired.
  const Case cases[] = {
      {"shared count alone reaches the limit", 0, 500, 5, 1000, true},
      {"local count larger than the shared one stays", 5, 900, 2, 1000, true},
      {"shared count below the limit", 0, 500, 4, 1000, false},
      // The shared window started earlier, so the entry ends a window after that.
      {"earlier shared start ends the window sooner", 5, 0, 5, kWindow, false},
      {"shared entry older than the window is not taken", 0, 0, 9, kWindow, false},
  };
  for (const Case& c : cases) {
    WatchRing ring;
    for (int i = 0; i < c.local_adds; ++i) ring.Add("192.0.2.1", kWindow, kStart + 1000);
    // The merge time is never earlier than the local adds at offset 1000, nor than the shared
    // start.
    ring.Merge("192.0.2.1", kWindow, kStart + c.shared_first, c.shared_count,
               kStart + std::max<uint64_t>(c.check_at, 1000));
    EXPECT_EQ(ring.Check("192.0.2.1", true, kWindow, kLimit, kStart + c.check_at), c.want_reached)
        << c.name;
  }
}

TEST(WatchRingConcurrency, ThreadsCountEveryEvent) {
  WatchRing ring;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  // Long enough that no entry expires during the run, so a missing count can only come from a lost
  // update.
  constexpr uint64_t kLong = 1000000000;
  // Six addresses are added in total, well under 25 slots, so none is overwritten.
  ring.Add("10.9.9.9", kLong, 100);  // removed by the last thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ring, t] {
      const std::string own = "10.0.0." + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        // Each thread steps through its own times, so adds to the common address can arrive with
        // clocks out of order.
        const uint64_t now = 1000 + static_cast<uint64_t>(i);
        ring.Add("10.1.1.1", kLong, now);
        ring.Add(own, kLong, now);
        ring.Check("10.1.1.1", true, kLong, 3, now);
        // Takes the exclusive lock and scans every slot without changing one, which adds
        // contention to the counting.
        ring.Remove("10.2.2.2");  // never present
        if (t == kThreads - 1 && i == kRounds / 2) ring.Remove("10.9.9.9");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const uint64_t end = 1000 + kRounds;
  // Four threads of 2000 rounds must give exactly 8000: this check fails if an event was lost, the
  // next if one was counted twice.
  EXPECT_TRUE(ring.Check("10.1.1.1", true, kLong, kThreads * kRounds, end));
  EXPECT_FALSE(ring.Check("10.1.1.1", true, kLong, kThreads * kRounds + 1, end));
  for (int t = 0; t < kThreads; ++t) {
    const std::string own = "10.0.0." + std::to_string(t);
    EXPECT_TRUE(ring.Check(own, true, kLong, kRounds, end)) << own;
    EXPECT_FALSE(ring.Check(own, true, kLong, kRounds + 1, end)) << own;
  }
  EXPECT_FALSE(ring.Check("10.9.9.9", false, kLong, 0, end));
}

// The two rings behind the free functions, on the plug-in's clock and settings.
class WatchListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    settings::ResetSettings();
    // The rings are function-local statics, so entries from an earlier test would otherwise still
    // be there.
    ResetWatchLists();
    FakeClock::SetTicks(kStart);
  }
  void TearDown() override {
    settings::ResetSettings();
    ResetWatchLists();
  }
  TestHost host_;
};

TEST_F(WatchListsTest, IpWatchListUsesTheDefaultLimits) {
  for (int i = 0; i < 4; ++i) WatchlistAdd("192.0.2.7");
  EXPECT_TRUE(WatchlistCheck("192.0.2.7", false));
  EXPECT_FALSE(WatchlistCheck("192.0.2.7", true));
  WatchlistAdd("192.0.2.7");
  EXPECT_TRUE(WatchlistCheck("192.0.2.7", true));
  // The checks in between do not renew the entry, so its age is now 119999, the last live
  // millisecond of the default window.
  FakeClock::Advance(119999);
  EXPECT_TRUE(WatchlistCheck("192.0.2.7", true));
  FakeClock::Advance(1);
  EXPECT_FALSE(WatchlistCheck("192.0.2.7", false));
}

TEST_F(WatchListsTest, IpWatchListFollowsTheSettings) {
  host_.work_dir().Write("vorlyn.ini", "[Blacklist]\nWatchlist_Count=3\nWatchlist_Minutes=10\n");
  settings::LoadOwnSettings();
  // Ten minutes is 600000 ms. The clock steps below depend on it, so the test stops here if the
  // setting did not load.
  ASSERT_EQ(settings::WatchlistTimeLimitMs(), 600000u);
  for (int i = 0; i < 3; ++i) WatchlistAdd("192.0.2.7");
  EXPECT_TRUE(WatchlistCheck("192.0.2.7", true));
  FakeClock::Advance(599999);
  EXPECT_TRUE(WatchlistCheck("192.0.2.7", true));
  FakeClock::Advance(1);
  EXPECT_FALSE(WatchlistCheck("192.0.2.7", false));
}

TEST_F(WatchListsTest, WatchlistRemoveForgetsTheAddress) {
  for (int i = 0; i < 5; ++i) WatchlistAdd("192.0.2.7");
  WatchlistRemove("192.0.2.7");
  EXPECT_FALSE(WatchlistCheck("192.0.2.7", false));
  // Counting begins again at 1; had the removal kept the old count, this add would make 6 and
  // reach the limit.
  WatchlistAdd("192.0.2.7");
  EXPECT_FALSE(WatchlistCheck("192.0.2.7", true));
}

// Events from any address of an IPv6 client's network count together, in both lists.
TEST_F(WatchListsTest, IPv6ClientsCountByTheirNetwork) {
  // Every pass uses a new address, so the limit of 5 is reached only if all five map to one key.
  // The second list also varies the letter case.
  for (int i = 1; i <= 5; ++i) {
    WatchlistAdd("2001:db8:1:2::" + std::to_string(i));
    BadSenderAdd("2001:DB8:1:2:" + std::to_string(i) + "::1");
  }
  EXPECT_TRUE(WatchlistCheck("2001:db8:1:2:ffff::9", true));
  EXPECT_TRUE(BadSenderCheck("2001:db8:1:2::77", true));
  EXPECT_FALSE(WatchlistCheck("2001:db8:1:3::1", false));
  EXPECT_FALSE(BadSenderCheck("2001:db8:1:3::1", false));
  // This address was never added itself; removing it clears the entry its whole network shares.
  WatchlistRemove("2001:db8:1:2::abc");
  EXPECT_FALSE(WatchlistCheck("2001:db8:1:2::1", false));

  host_.work_dir().Write("vorlyn.ini", "[Blacklist]\nIPv6_Prefix=128\n");
  settings::LoadOwnSettings();
  for (int i = 1; i <= 5; ++i) WatchlistAdd("2001:db8:9::" + std::to_string(i));
  // With a prefix of 128 each address counts alone, so five adds leave five entries of count 1.
  EXPECT_FALSE(WatchlistCheck("2001:db8:9::5", true));
  // The long spelling finds the entry added as ::5, so the key does not depend on how the address
  // was written.
  EXPECT_TRUE(WatchlistCheck("2001:db8:9:0:0:0:0:5", false));
}

TEST_F(WatchListsTest, BadSenderListHasFixedLimitsOfItsOwn) {
  // Settings of the IP watch list do not reach the bad-sender list.
  host_.work_dir().Write("vorlyn.ini", "[Blacklist]\nWatchlist_Count=2\nWatchlist_Minutes=1\n");
  settings::LoadOwnSettings();
  // Four events would satisfy Watchlist_Count=2, so the false result below shows that the fixed
  // limit of 5 applies.
  for (int i = 0; i < 4; ++i) BadSenderAdd("192.0.2.7");
  EXPECT_FALSE(BadSenderCheck("192.0.2.7", true));
  EXPECT_FALSE(WatchlistCheck("192.0.2.7", false));
  BadSenderAdd("192.0.2.7");
  EXPECT_TRUE(BadSenderCheck("192.0.2.7", true));
  // Far beyond the one minute set for the other list, yet 1 ms inside the fixed window of 300000.
  FakeClock::Advance(299999);
  EXPECT_TRUE(BadSenderCheck("192.0.2.7", true));
  FakeClock::Advance(1);
  EXPECT_FALSE(BadSenderCheck("192.0.2.7", false));

  // The separation holds in the other direction too: an event on the IP watch list leaves the
  // bad-sender ring untouched.
  WatchlistAdd("192.0.2.8");
  EXPECT_FALSE(BadSenderCheck("192.0.2.8", false));
}

TEST_F(WatchListsTest, ResetEmptiesBothRings) {
  WatchlistAdd("192.0.2.7");
  BadSenderAdd("192.0.2.7");
  ResetWatchLists();
  EXPECT_FALSE(WatchlistCheck("192.0.2.7", false));
  EXPECT_FALSE(BadSenderCheck("192.0.2.7", false));
}

}  // namespace
}  // namespace vorlyn::lists
