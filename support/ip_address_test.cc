/*
 * Pins down the address functions with tables of input text and expected result. Accepted
 * spellings stand beside near misses, so a parser that grows laxer or a changed canonical form
 * shows up as a failed row. The range test goes through IsPrivateAddress, which takes widened
 * text, and so covers parsing and range lookup together. A failure message names the input text,
 * and new cases need just another row.
 */
#include "support/ip_address.h"

#include <gtest/gtest.h>

#include "support/utils.h"
#include "support/text.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::support {
namespace {

TEST(FormatIPv4, DottedDecimalWithoutLeadingZeros) {
  EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
  EXPECT_EQ(FormatIPv4(0xC0000209u), "192.0.2.9");
  // 100 and 105 have a zero in the middle, which must not be dropped as a leading one.
  EXPECT_EQ(FormatIPv4(0x0A6469FFu), "10.100.105.255");
}

TEST(CanonicalAddress, Rfc5952Forms) {
  struct Case {
    const char* text;
    const char* want;  // "" for text that is no address
  };
  const Case cases[] = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:DB8::ABCD", "2001:db8::abcd"},
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"fe80::1:2:3:4:5:6", "fe80:0:1:2:3:4:5:6"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:0:0:0:0:0:0:0", "1::"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"::FFFF:C000:0201", "192.0.2.1"},
      {"0:0:0:0:0:ffff:8.8.8.8", "8.8.8.8"},
      {"::1.2.3.4", "::102:304"},  // IPv4-compatible is no mapped address
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"192.0.2.1", "192.0.2.1"},
      {"", ""},
      {":", ""},
      {":::", ""},
      {"1:2:3:4:5:6:7", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4::5:6:7:8", ""},  // "::" must stand for at least one group
      {"1::2::3", ""},
      {"12345::", ""},
      {"g::1", ""},
      {"1:", ""},
      {":1", ""},
      {"1::2:", ""},
      {"::1%eth0", ""},
      {"[::1]", ""},
      {" ::1", ""},
      {"::ffff:1.2.3.04", ""},
      {"::ffff:1.2.3", ""},
      {"::ffff:1.2.3.256", ""},
      {"1:2:3:4:5:6:7:1.2.3.4", ""},
      {"1.2.3.4:5::", ""},
      {"01.2.3.4", ""},
      {"1.2.3.4.5", ""},
      {"host.example", ""},
  };
  for (const Case& c : cases) {
    // The quotes make an empty text or a leading blank visible in the message.
    EXPECT_EQ(CanonicalAddress(c.text), c.want) << "text: \"" << c.text << '"';
  }
}

TEST(ClientKeyText, IPv6ByNetworkIPv4AsItStands) {
  struct Case {
    const char* text;
    int prefix;
    const char* want;
  };
  // Two spellings of one network must give the same key, or a client could appear in a list twice.
  // With prefix 1 only the top bit of the first byte counts: 0x20 loses its set bit, which leaves
  // "::/1". Texts that are no IPv6 address ignore the prefix.
  const Case cases[] = {
      {"2001:db8:1:2:3:4:5:6", 64, "2001:db8:1:2::/64"},
      {"2001:DB8:1:2::7", 64, "2001:db8:1:2::/64"},  // the same /64, written otherwise
      {"2001:db8:1:2:3:4:5:6", 48, "2001:db8:1::/48"},
      {"2001:db8:1:ff::1", 57, "2001:db8:1:80::/57"},  // a cut inside a byte
      {"2001:db8:1:2:3:4:5:6", 128, "2001:db8:1:2:3:4:5:6"},
      {"2001:db8:1:2:3:4:5:6", 1, "::/1"},
      {"::ffff:192.0.2.1", 64, "192.0.2.1"},  // keyed as the IPv4 client it is
      {"192.0.2.1", 64, "192.0.2.1"},
      {"1.2.3", 64, "1.2.3"},
      {"not an address", 64, "not an address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientKeyText(c.text, c.prefix), c.want) << c.text << " /" << c.prefix;
  }
}

TEST(ClientNetworkText, IPv4By24IPv6By64) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The suffix must be a plain number from 1 to 128. "/0", "/129", "/064" and a bare "/" break
  // that rule, so these texts come back whole instead of being cut to a /64.
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.0/24"},
      {"192.0.2.254", "192.0.2.0/24"},  // the same /24
      {"192.0.3.1", "192.0.3.0/24"},
      {"::ffff:192.0.2.9", "192.0.2.0/24"},  // an IPv4 client through an IPv6 socket
      {"2001:db8:1:2::/64", "2001:db8:1:2::/64"},  // a client key at the default prefix
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},  // a client key at prefix 128
      {"2001:DB8:1:2::9", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::/64", "2001:db8:1:3::/64"},
      {"2001:db8:1::/48", "2001:db8:1::/48"},  // a wider network stays as wide
      {"2001:db8:1:2:3::/80", "2001:db8:1:2::/64"},
      {"2001:db8::/0", "2001:db8::/0"},  // not a key: as it stands
      {"2001:db8::/129", "2001:db8::/129"},
      {"2001:db8::/064", "2001:db8::/064"},
      {"2001:db8::/", "2001:db8::/"},
      {"1.2.3", "1.2.3"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientNetworkText(c.text), c.want) << c.text;
}

TEST(IsPrivateAddress, IPv6Ranges) {
  // This object and StartUtils come before the first IsPrivateAddress call, and the object lasts
  // until the test ends.
  testing::WorkDir dir;
  StartUtils();
  struct Case {
    const char* text;
    bool want;
  };
  // Most rows sit at the edges of a range: 2001:db7 and 2001:db9 lie on either side of
  // 2001:db8::/32, febf is the last first group of fe80::/10, and fbff and fe00 enclose fc00::/7.
  // 100:0:0:1::1 differs from 100::/64 in the fourth group, the last one its prefix covers.
  const Case cases[] = {
      {"::", true},
      {"::1", true},
      {"::2", false},
      {"100::1", true},
      {"100:0:0:1::1", false},
      {"2001:db8::1", true},
      {"2001:DB8:ffff::1", true},
      {"2001:db9::1", false},
      {"2001:db7:ffff::1", false},
      {"fc00::1", true},
      {"fdff:ffff::1", true},
      {"fe00::1", false},
      {"fe80::1", true},
      {"febf:ffff::1", true},
      {"fec0::1", true},
      {"ff02::1", true},
      {"fbff::1", false},
      {"2a00:1450:4001:81b::200e", false},
      {"::ffff:10.1.2.3", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:192.168.1.1", true},
      {"::ffff:0.1.2.3", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:0808:0808", false},
      {"2a00:1450::1%eth0", true},  // unreadable
      {"1:2", true},
  };
  // Text that is no address is expected to count as private, as the last two rows show; a caller
  // cannot tell it from a reserved address by this result.
  for (const Case& c : cases) EXPECT_EQ(IsPrivateAddress(Widen(c.text)), c.want) << c.text;
}

}  // namespace
}  // namespace vorlyn::support
