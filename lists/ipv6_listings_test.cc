#include "lists/ipv6_listings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn::lists {
namespace {

Ipv6Network Net(const std::string& key) {
  Ipv6Network network;
  EXPECT_TRUE(ParseIpv6Network(key, &network)) << key;
  return network;
}

// The n-th /64 of 2001:db8::/32.
Ipv6Network Nth64(uint32_t n) {
  char key[64];
  std::snprintf(key, sizeof key, "2001:db8:%x:%x::/64", n >> 16, n & 0xFFFF);
  return Net(key);
}

TEST(ParseIpv6NetworkTest, ClientKeysAndWhatIsNotOne) {
  struct Case {
    const char* key;
    bool want_ok;
    const char* want_same_as;  // a key naming the same network; null: none
    int want_bits;
  };
  const Case cases[] = {
      {"2001:db8:1:2::/64", true, "2001:db8:1:2:0:0:0:0/64", 64},
      {"2001:db8:1:2::9/64", true, "2001:db8:1:2::/64", 64},  // host bits cleared
      {"2001:db8:1::/48", true, nullptr, 48},
      {"2001:db8:1:80::/57", true, "2001:db8:1:ff::/57", 57},  // a cut inside a byte
      {"2001:db8::1", true, "2001:db8::1/128", 128},  // an address alone
      {"::/1", true, nullptr, 1},
      {"192.0.2.1", false, nullptr, 0},
      {"::ffff:192.0.2.1", false, nullptr, 0},  // keyed as the IPv4 client it is
      {"2001:db8::/0", false, nullptr, 0},
      {"2001:db8::/129", false, nullptr, 0},
      {"2001:db8::/064", false, nullptr, 0},
      {"2001:db8::/", false, nullptr, 0},
      {"2001:db8::/6x", false, nullptr, 0},
      {"2001:db8::/64/64", false, nullptr, 0},
      {"not an address", false, nullptr, 0},
      {"", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    Ipv6Network network;
    ASSERT_EQ(ParseIpv6Network(c.key, &network), c.want_ok) << c.key;
    if (!c.want_ok) continue;
    EXPECT_EQ(network.bits, c.want_bits) << c.key;
    if (c.want_same_as != nullptr) {
      EXPECT_EQ(network, Net(c.want_same_as)) << c.key;
    }
  }
}

TEST(Ipv6ListingsTest, ListsExactlyTheNetwork) {
  Ipv6Listings listings(100);
  listings.List(Net("2001:db8:1:2::/64"), 1000);
  EXPECT_TRUE(listings.Listed(Net("2001:db8:1:2::/64")));
  EXPECT_TRUE(listings.Listed(Net("2001:db8:1:2:ffff::/64")));
  EXPECT_FALSE(listings.Listed(Net("2001:db8:1:3::/64")));
  EXPECT_FALSE(listings.Listed(Net("2001:db8:1::/48"))) << "a wider network is another key";
  EXPECT_FALSE(listings.Listed(Net("2001:db8:1:2::")));
}

// The fault this table mends: past 65,536 IPv6 listings the first listed /64 was admitted
// again. Every listing within the bound holds.
TEST(Ipv6ListingsTest, KeepsEveryListingWithinTheBound) {
  Ipv6Listings listings(kMaxIpv6Listings);
  constexpr uint32_t kListed = 100000;
  for (uint32_t n = 0; n < kListed; ++n) listings.List(Nth64(n), 21600000 + n);
  EXPECT_EQ(listings.size(), kListed);
  EXPECT_TRUE(listings.Listed(Nth64(0)));
  EXPECT_TRUE(listings.Listed(Nth64(kListed - 1)));
  EXPECT_FALSE(listings.Listed(Nth64(kListed)));
}

// When full, the listings that expire soonest make room, not the oldest listed: a six-hour
// listing outlives a flood of half-hour ones listed after it.
TEST(Ipv6ListingsTest, FullTableDropsTheListingsThatExpireSoonest) {
  constexpr size_t kBound = 64;
  Ipv6Listings listings(kBound);
  const Ipv6Network six_hours = Net("2001:db8:aaaa::/64");
  listings.List(six_hours, 21600000);
  for (uint32_t n = 0; n < 10 * kBound; ++n) {
    listings.List(Nth64(n), 1800000 + n);
    ASSERT_LE(listings.size(), kBound);
  }
  EXPECT_TRUE(listings.Listed(six_hours));
  EXPECT_TRUE(listings.Listed(Nth64(10 * kBound - 1)));
  EXPECT_FALSE(listings.Listed(Nth64(0)));

  // Listing again changes the expiry that counts.
  listings.List(six_hours, 5);
  for (uint32_t n = 0; n < kBound; ++n) listings.List(Nth64(100000 + n), 1900000 + n);
  EXPECT_FALSE(listings.Listed(six_hours));
}

// Listed again and again, a network keeps only its latest expiry, however many times it was
// renewed (the queue drops what the renewals left behind).
TEST(Ipv6ListingsTest, RenewedListingsCountByTheirLatestExpiry) {
  Ipv6Listings listings(4);
  for (uint32_t n = 0; n < 4; ++n) listings.List(Nth64(n), 100 + n);
  for (uint64_t round = 0; round < 50; ++round) listings.List(Nth64(0), 1000 + round);
  listings.List(Nth64(4), 2000);
  EXPECT_TRUE(listings.Listed(Nth64(0)));
  EXPECT_FALSE(listings.Listed(Nth64(1))) << "the soonest to expire";
  listings.List(Nth64(5), 2000);
  listings.List(Nth64(6), 2000);
  EXPECT_TRUE(listings.Listed(Nth64(0)));
  EXPECT_FALSE(listings.Listed(Nth64(2)));
  EXPECT_FALSE(listings.Listed(Nth64(3)));
  EXPECT_EQ(listings.RemoveExpired(1049), 0u);
  EXPECT_EQ(listings.RemoveExpired(1050), 1u) << "its latest expiry, 1049, is behind";
  EXPECT_FALSE(listings.Listed(Nth64(0)));
  EXPECT_EQ(listings.size(), 3u);
}

TEST(Ipv6ListingsTest, EqualExpiriesMakeRoomForOneOnly) {
  Ipv6Listings listings(3);
  for (uint32_t n = 0; n < 3; ++n) listings.List(Nth64(n), 500);
  listings.List(Nth64(3), 500);
  EXPECT_EQ(listings.size(), 3u);
  EXPECT_TRUE(listings.Listed(Nth64(3)));
}

TEST(Ipv6ListingsTest, SweepRemovesOnlyWhatExpiredBeforeNow) {
  Ipv6Listings listings(10);
  listings.List(Nth64(1), 999);
  listings.List(Nth64(2), 1000);
  listings.List(Nth64(3), 1001);
  EXPECT_EQ(listings.RemoveExpired(1000), 1u);
  EXPECT_FALSE(listings.Listed(Nth64(1)));
  EXPECT_TRUE(listings.Listed(Nth64(2))) << "a listing exactly at its expiry still holds";
  EXPECT_TRUE(listings.Listed(Nth64(3)));
  listings.Clear();
  EXPECT_EQ(listings.size(), 0u);
  EXPECT_FALSE(listings.Listed(Nth64(3)));
}

// Connections look networks up while others list and the sweep removes: nothing is lost
// that was not due to go, and the bound holds throughout.
TEST(Ipv6ListingsTest, ListingsLookupsAndSweepsOnSeveralThreads) {
  constexpr size_t kBound = 4096;
  Ipv6Listings listings(kBound);
  const Ipv6Network kept = Net("2001:db8:ffff::/64");
  listings.List(kept, UINT64_MAX);
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 3; ++t) {
    threads.emplace_back([&listings, t] {
      for (uint32_t n = 0; n < 20000; ++n) listings.List(Nth64(t * 100000 + n), 1000 + n % 500);
    });
  }
  bool always_listed = true;
  threads.emplace_back([&] {
    for (int i = 0; i < 20000; ++i) always_listed = always_listed && listings.Listed(kept);
  });
  threads.emplace_back([&listings] {
    for (uint64_t now = 1000; now < 1500; ++now) listings.RemoveExpired(now);
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(always_listed);
  EXPECT_LE(listings.size(), kBound);
  EXPECT_TRUE(listings.Listed(kept));
}

}  // namespace
}  // namespace vorlyn::lists
