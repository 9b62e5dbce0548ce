/*
 * Tests expiry, repeated listing and the merging of addresses into one key. Times are plain
 * numbers handed to the list, so nothing waits on a clock.
 */
#include "hostkit/short_term_blacklist.h"

#include <gtest/gtest.h>

namespace vorlyn::hostkit {
namespace {

TEST(ShortTermBlacklistTest, ListedUntilTheTimeOut) {
  ShortTermBlacklist list;
  list.Add("192.0.2.1", 1000, 500);
  EXPECT_TRUE(list.IsListed("192.0.2.1", 1000));
  EXPECT_TRUE(list.IsListed("192.0.2.1", 1499));
  EXPECT_FALSE(list.IsListed("192.0.2.2", 1000));
  // 1000 + 500 = 1500 is the first moment the address is free. This call also removes the entry,
  // which the size check below depends on.
  EXPECT_FALSE(list.IsListed("192.0.2.1", 1500));
  EXPECT_EQ(list.size(), 0u) << "the expired entry went";
}

TEST(ShortTermBlacklistTest, ASecondAddKeepsTheLaterTimeOut) {
  ShortTermBlacklist list;
  list.Add("192.0.2.1", 0, 1000);
  // This listing alone would end at 110; the check at 900 passes only if the earlier end of 1000
  // was kept.
  list.Add("192.0.2.1", 100, 10);
  EXPECT_TRUE(list.IsListed("192.0.2.1", 900));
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

}  // namespace
}  // namespace vorlyn::hostkit
