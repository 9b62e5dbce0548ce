#include "hostkit/short_term_blacklist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn::hostkit {
namespace {

constexpr uint64_t kMinute = 60'000;

// A distinct IPv4 address for each n below 2^24.
std::string Address(size_t n) {
  return "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
         std::to_string(n & 255);
}

TEST(ShortTermBlacklistTest, ListedUntilTheTimeOut) {
  ShortTermBlacklist list;
  list.Add("192.0.2.1", 1000, 500);
  EXPECT_TRUE(list.IsListed("192.0.2.1", 1000));
  EXPECT_TRUE(list.IsListed("192.0.2.1", 1499));
  EXPECT_FALSE(list.IsListed("192.0.2.2", 1000));
  EXPECT_FALSE(list.IsListed("192.0.2.1", 1500));
  // The expired listing goes at an addition once its minute is over.
  list.Add("192.0.2.3", 2 * kMinute, 500);
  EXPECT_EQ(list.size(), 1u);
}

TEST(ShortTermBlacklistTest, ASecondAddKeepsTheLaterTimeOut) {
  ShortTermBlacklist list;
  list.Add("192.0.2.1", 0, 1000);
  list.Add("192.0.2.1", 100, 10);
  EXPECT_TRUE(list.IsListed("192.0.2.1", 900));
  list.Add("192.0.2.1", 100, 10 * kMinute);
  EXPECT_TRUE(list.IsListed("192.0.2.1", 9 * kMinute));
  EXPECT_EQ(list.size(), 1u);
  // Moved to its new minute: the old one's expiry does not take it away.
  list.Add("192.0.2.2", 2 * kMinute, 1000);
  EXPECT_TRUE(list.IsListed("192.0.2.1", 2 * kMinute));
}

TEST(ShortTermBlacklistTest, AnIPv6ClientIsListedByItsSlash64) {
  struct Case {
    const char* listed;
    const char* asked;
    bool want;
  } cases[] = {
      {"2001:db8:1:2::5", "2001:db8:1:2:ffff::9", true},
      {"2001:db8:1:2::5", "2001:DB8:1:2:0:0:0:5", true},
      {"2001:db8:1:2::5", "2001:db8:1:3::5", false},
      {"::ffff:192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
  };
  for (const Case& c : cases) {
    // A new list for each row keeps one row's entry from answering for another.
    ShortTermBlacklist list;
    list.Add(c.listed, 0, 1000);
    EXPECT_EQ(list.IsListed(c.asked, 1), c.want) << c.listed << " then " << c.asked;
  }
}

TEST(ShortTermBlacklistTest, AFullListDropsTheListingThatExpiresSoonest) {
  struct Case {
    const char* name;
    uint64_t soonest_ttl;  // the time-out of the one listing that should go
    size_t soonest_at;     // where among the additions it came
  } cases[] = {
      {"added first", 5 * kMinute, 0},
      {"added in the middle, in expiry order of its own", 5 * kMinute, 50000},
      {"added last", 5 * kMinute, ShortTermBlacklist::kMaxEntries - 1},
  };
  for (const Case& c : cases) {
    ShortTermBlacklist list;
    for (size_t n = 0; n < ShortTermBlacklist::kMaxEntries; ++n) {
      // The others expire after 10 to 59 minutes, out of order.
      const uint64_t ttl = n == c.soonest_at ? c.soonest_ttl : (10 + n % 50) * kMinute;
      list.Add(Address(n), 0, ttl);
    }
    ASSERT_EQ(list.size(), ShortTermBlacklist::kMaxEntries) << c.name;
    list.Add("192.0.2.1", 1, kMinute);
    EXPECT_EQ(list.size(), ShortTermBlacklist::kMaxEntries) << c.name;
    EXPECT_TRUE(list.IsListed("192.0.2.1", 2)) << c.name;
    EXPECT_FALSE(list.IsListed(Address(c.soonest_at), 2)) << c.name;
    for (size_t n : {size_t{0}, size_t{50000}, ShortTermBlacklist::kMaxEntries - 1}) {
      if (n != c.soonest_at) {
        EXPECT_TRUE(list.IsListed(Address(n), 2)) << c.name << " " << n;
      }
    }
  }
}

TEST(ShortTermBlacklistTest, ExpiredListingsGoAFewAtEachAddition) {
  ShortTermBlacklist list;
  for (size_t n = 0; n < 1000; ++n) list.Add(Address(n), 0, 1000);
  list.Add("192.0.2.1", kMinute, kMinute);
  EXPECT_EQ(list.size(), 1000 - ShortTermBlacklist::kExpiredPerAdd + 1);
  for (int i = 0; i < 20; ++i) list.Add("192.0.2.1", kMinute, kMinute);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_TRUE(list.IsListed("192.0.2.1", kMinute + 1));
}

TEST(ShortTermBlacklistTest, ATimeOutBeyondAWeekIsCut) {
  ShortTermBlacklist list;
  list.Add("192.0.2.1", 0, UINT64_MAX / 2);
  EXPECT_TRUE(list.IsListed("192.0.2.1", ShortTermBlacklist::kMaxTtlMs - 1));
  EXPECT_FALSE(list.IsListed("192.0.2.1", ShortTermBlacklist::kMaxTtlMs));
}

TEST(ShortTermBlacklistTest, AdditionsToAFullListCostNoScan) {
  // Each addition to a full list once searched the whole list: 200,000 of them past 100,000
  // entries took hours. Indexed, they take a fraction of a second (seconds under sanitizers).
  ShortTermBlacklist list;
  const auto start = std::chrono::steady_clock::now();
  for (size_t n = 0; n < 3 * ShortTermBlacklist::kMaxEntries; ++n) {
    list.Add(Address(n), n / 10, kMinute + (n * 7919) % (50 * kMinute));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(list.size(), ShortTermBlacklist::kMaxEntries);
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(ShortTermBlacklistTest, LookupsRunBesideAFloodOfAdditions) {
  ShortTermBlacklist list;
  list.Add("192.0.2.1", 0, ShortTermBlacklist::kMaxTtlMs);
  std::atomic<bool> done{false};
  std::atomic<size_t> lookups{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // The listing that expires last is never the one a full list drops.
        EXPECT_TRUE(list.IsListed("192.0.2.1", 1));
        EXPECT_FALSE(list.IsListed("192.0.2.2", 1));
        lookups.fetch_add(1);
        // A new connection's pace, at most: lookups that never pause would keep a writer out.
        std::this_thread::sleep_for(std::chrono::microseconds(10));
      }
    });
  }
  for (size_t n = 0; n < ShortTermBlacklist::kMaxEntries + 20000; ++n) {
    list.Add(Address(n), 0, kMinute + n % 1000);
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_GT(lookups.load(), 0u);
  EXPECT_EQ(list.size(), ShortTermBlacklist::kMaxEntries);
}

}  // namespace
}  // namespace vorlyn::hostkit
