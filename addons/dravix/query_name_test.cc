/*
 * These tests check how host text becomes a DNS blocklist query. The first runs a table of inputs
 * through MakeBlocklistQuery with two zones, ip.test for addresses and dom.test for host names, so
 * the zone in the result shows how each input was classified. Rows that must be refused expect no
 * value at all. The second test takes NormalizeHostName to its length limit and one character past
 * it.
 */
#include "addons/dravix/query_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::dravix {
namespace {

TEST(MakeBlocklistQuery, NamesUnderTheirZone) {
  // 63 characters is the longest label DNS allows, so this one passes alone and the 64-character
  // row fails.
  const std::string long_label(63, 'a');
  // A host name of 247 characters: valid alone, too long under the zone.
  const std::string near_limit =
      long_label + "." + long_label + "." + long_label + "." + std::string(55, 'b');
  // In rows with want_query false the last two strings are placeholders: nothing compares them,
  // because there is no query to look into.
  struct Case {
    const char* name;
    std::string input;
    bool want_query;
    std::string want_name;
    std::string want_zone;
  } cases[] = {
      {"IPv4 reversed", "11.12.13.14", true, "14.13.12.11.ip.test", "ip.test"},
      {"SBL test address", "127.0.0.2", true, "2.0.0.127.ip.test", "ip.test"},
      {"zero octets", "0.0.0.0", true, "0.0.0.0.ip.test", "ip.test"},
      {"leading zeros read as numbers", "010.001.002.003", true, "3.2.1.10.ip.test", "ip.test"},
      {"domain", "example.com", true, "example.com.dom.test", "dom.test"},
      {"domain lower-cased", "MiXeD.Example.COM", true, "mixed.example.com.dom.test", "dom.test"},
      {"one trailing dot dropped", "example.com.", true, "example.com.dom.test", "dom.test"},
      {"hyphen and digits inside labels", "a-1.b2.example", true, "a-1.b2.example.dom.test",
       "dom.test"},
      {"octet above 255 is a host name", "256.1.1.1", true, "256.1.1.1.dom.test", "dom.test"},
      {"five numbers are a host name", "1.2.3.4.5", true, "1.2.3.4.5.dom.test", "dom.test"},
      {"null sender text", "MAIL FROM:<", false, "", ""},
      {"empty", "", false, "", ""},
      {"lone dot", ".", false, "", ""},
      {"empty label", "a..b", false, "", ""},
      {"leading dot", ".example.com", false, "", ""},
      {"two trailing dots", "example.com..", false, "", ""},
      {"label starts with hyphen", "-a.example", false, "", ""},
      {"label ends with hyphen", "a-.example", false, "", ""},
      {"address literal", "[1.2.3.4]", false, "", ""},
      {"blank inside", "exa mple.com", false, "", ""},
      {"angle bracket", "example.com>", false, "", ""},
      {"at sign", "user@example.com", false, "", ""},
      {"underscore", "_dmarc.example.com", false, "", ""},
      // The example of RFC 5782, section 2.4.
      {"IPv6 nibbles", "2001:db8:1:2:3:4:567:89ab", true,
       "b.a.9.8.7.6.5.0.4.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.8.b.d.0.1.0.0.2.ip.test", "ip.test"},
      {"IPv6 compressed, upper case", "2001:DB8::1", true,
       "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip.test", "ip.test"},
      {"IPv4-mapped as IPv4", "::ffff:11.12.13.14", true, "14.13.12.11.ip.test", "ip.test"},
      {"IPv6 with a zone", "fe80::1%eth0", false, "", ""},
      {"IPv6 with two gaps", "2001::db8::1", false, "", ""},
      {"IPv6 literal", "[IPv6:2001:db8::1]", false, "", ""},
      {"8-bit character", "ex\xe4mple.com", false, "", ""},
      {"NUL inside", std::string("a\0b.com", 7), false, "", ""},
      {"label of 64", std::string(64, 'a') + ".com", false, "", ""},
      {"label of 63", long_label + ".com", true, long_label + ".com.dom.test", "dom.test"},
      {"too long with the zone", near_limit, false, "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<BlocklistQuery> got = MakeBlocklistQuery(c.input, "ip.test", "dom.test");
    // ASSERT ends the whole test at the first wrong row, while the EXPECT checks below let the
    // later rows run. The row's name is printed because the loop gives no other hint of which one
    // failed.
    ASSERT_EQ(got.has_value(), c.want_query) << c.name;
    if (got) {
      EXPECT_EQ(got->name, c.want_name) << c.name;
      EXPECT_EQ(got->zone, c.want_zone) << c.name;
    }
  }
}

// The labels here have seven letters, far below the label limit, so only the total length can
// decide the outcome.
TEST(NormalizeHostName, LengthLimitCountsWithoutTheTrailingDot) {
  std::string name;
  while (name.size() < kMaxDnsName) name += "abcdefg.";
  // The loop adds eight characters at a time and may overshoot, so the name is cut back to exactly
  // the limit.
  name.resize(kMaxDnsName);
  // A cut that lands on a dot would leave a trailing dot, which doesn't count towards the length,
  // and the name would be one short of the limit.
  if (name.back() == '.') name.back() = 'x';
  EXPECT_TRUE(NormalizeHostName(name).has_value());
  EXPECT_TRUE(NormalizeHostName(name + ".").has_value());
  EXPECT_FALSE(NormalizeHostName(name + "x").has_value());
}

}  // namespace
}  // namespace vorlyn::dravix
