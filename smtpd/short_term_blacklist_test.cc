/*
 * Passes the clock in as plain numbers, so expiry is tested without waiting.
 */
#include "smtpd/short_term_blacklist.h"

#include <gtest/gtest.h>

namespace vorlyn::smtpd {
namespace {

TEST(ShortTermBlacklistTest, ListedUntilTheTimeOut) {
  ShortTermBlacklist list;
  list.Add("192.0.2.1", 1000, 500);
  EXPECT_TRUE(list.IsListed("192.0.2.1", 1000));
  EXPECT_TRUE(list.IsListed("192.0.2.1", 1499));
  EXPECT_FALSE(list.IsListed("192.0.2.2", 1000));
  // 1000 + 500 = 1500 is the first moment no longer listed.
  EXPECT_FALSE(list.IsListed("192.0.2.1", 1500));
  EXPECT_EQ(list.size(), 0u) << "the expired entry went";
}

TEST(ShortTermBlacklistTest, ASecondAddKeepsTheLaterTimeOut) {
  ShortTermBlacklist list;
  list.Add("192.0.2.1", 0, 1000);
  // Would end at 110, before the 1000 of the first.
  list.Add("192.0.2.1", 100, 10);
  EXPECT_TRUE(list.IsListed("192.0.2.1", 900));
}

}  // namespace
}  // namespace vorlyn::smtpd
