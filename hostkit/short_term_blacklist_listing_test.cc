/*
 * Takes one list through listing, single removals and clearing, with times passed in as plain
 * numbers so that nothing waits on a real clock. The steps share the list and depend on their
 * order.
 */
#include <gtest/gtest.h>

#include "hostkit/short_term_blacklist.h"

namespace vorlyn::hostkit {
namespace {

TEST(ShortTermBlacklistListingTest, ListsRemovesAndClears) {
  ShortTermBlacklist list;
  list.Add("192.0.2.1", 0, 3000);
  list.Add("192.0.2.2", 0, 1000);
  list.Add("2001:db8:1:2::5", 0, 2000);
  list.Add("192.0.2.3", 0, 10);  // expired at 100
  size_t total = 0;
  auto listed = list.Listings(100, 10, &total);
  ASSERT_EQ(total, 3u);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].address, "192.0.2.2") << "soonest expiry first";
  EXPECT_EQ(listed[1].address, "2001:db8:1:2::/64");
  EXPECT_EQ(listed[2].until_ms, 3000u);
  EXPECT_EQ(list.Listings(100, 1, &total).size(), 1u);
  EXPECT_EQ(total, 3u) << "the total counts what the page does not show";

  struct Case {
    const char* address;
    bool want;
  } cases[] = {
      {"192.0.2.9", false},
      {"192.0.2.2", true},
      {"192.0.2.2", false},             // already gone
      {"2001:db8:1:2::77", true},       // a client address of the listed /64
      {"2001:db8:1:2::/64", false},
  };
  // Each row acts on what the rows before it left: the /64 text finds nothing because the client
  // address above it already removed that listing.
  for (const Case& c : cases) EXPECT_EQ(list.Remove(c.address), c.want) << c.address;
  EXPECT_FALSE(list.IsListed("192.0.2.2", 100));
  EXPECT_TRUE(list.IsListed("192.0.2.1", 100));
  list.Add("2001:db8:9::1", 0, 2000);
  EXPECT_TRUE(list.Remove("2001:db8:9::/64")) << "the listing's own text";
  EXPECT_EQ(list.Clear(), 2u);
  EXPECT_FALSE(list.IsListed("192.0.2.1", 100));
  EXPECT_EQ(list.Listings(100, 10, &total).size(), 0u);
}

}  // namespace
}  // namespace vorlyn::hostkit
