/*
 * Checks list parsing and range membership for both address families, including the mapped form
 * and the widest IPv4 prefix.
 */
#include "hostkit/address_ranges.h"

#include <gtest/gtest.h>

namespace vorlyn::hostkit {
namespace {

TEST(AddressRangesTest, Contains) {
  AddressRanges ranges;
  std::vector<std::string> bad;
  // Commas and blanks are mixed on purpose. The last two items must be rejected: an octet above
  // 255 and an IPv4 prefix above 32.
  ranges.AddList("10.0.0.0/8, 192.0.2.7 ::1/128,2001:db8::/32 300.1.1.1 10.0.0.0/33", &bad);
  EXPECT_EQ(bad, (std::vector<std::string>{"300.1.1.1", "10.0.0.0/33"}));
  struct Case {
    const char* address;
    bool want;
  } cases[] = {
      {"10.1.2.3", true},      {"11.0.0.1", false},    {"192.0.2.7", true},
      {"192.0.2.8", false},    {"::1", true},          {"::2", false},
      {"2001:db8:1::5", true}, {"2001:db9::1", false}, {"::ffff:10.9.9.9", true},
      {"not an address", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ranges.Contains(c.address), c.want) << c.address;
}

TEST(AddressRangesTest, EmptyListHoldsNothingAndZeroPrefixHoldsAll) {
  AddressRanges none;
  EXPECT_FALSE(none.Contains("127.0.0.1"));
  AddressRanges all;
  // This is stored as prefix 96, so the mapped lead bytes are still compared.
  ASSERT_TRUE(all.Add("0.0.0.0/0"));
  EXPECT_TRUE(all.Contains("203.0.113.9"));
}

}  // namespace
}  // namespace vorlyn::hostkit
