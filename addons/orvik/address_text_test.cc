/*
 * Runs the two address helpers over fixed inputs: one builds the bracketed form for a command line
 * and can refuse, the other builds the cache key. Both drop one surrounding pair of brackets, so
 * the cases cover bare and bracketed spellings alike.
 */
#include "addons/orvik/address_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::orvik {
namespace {

TEST(BracketedAddressTest, PutsTheAddressInOnePairOfBrackets) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, so that the NUL row keeps all 17 bytes: 12 of address,
    // the NUL and 4 of "QUIT".
    std::string address;
    bool want_ok;
    const char* want;
  } cases[] = {
      {"bracketed", "<x@relay.test>", true, "<x@relay.test>"},
      {"bare", "x@relay.test", true, "<x@relay.test>"},
      {"no at sign", "postmaster", true, "<postmaster>"},
      {"only an opening bracket", "<x@relay.test", false, ""},
      {"doubled brackets", "<<x@relay.test>>", false, ""},
      {"bracket inside", "x<y>@relay.test", false, ""},
      {"empty", "", false, ""},
      {"empty brackets", "<>", false, ""},
      {"CR LF and a second command", "<x@relay.test>\r\nRSET", false, ""},
      {"bare LF", "x@relay.test\nQUIT", false, ""},
      {"NUL", std::string("x@relay.test\0QUIT", 17), false, ""},
      {"blank and a parameter", "<x@relay.test> NOTIFY=NEVER", false, ""},
      {"tab", "x@relay\t.test", false, ""},
      {"DEL", "x@relay.test\x7f", false, ""},
      {"high ANSI letters pass", "j\xf6rg@relay.test", true, "<j\xf6rg@relay.test>"},
  };
  for (const Case& c : cases) {
    // A refusal must leave the output as it was; this marker would expose a partial write.
    std::string got = "untouched";
    EXPECT_EQ(BracketedAddress(c.address, &got), c.want_ok) << c.name;
    EXPECT_EQ(got, c.want_ok ? c.want : "untouched") << c.name;
  }
}

TEST(AddressKeyTest, IgnoresCaseAndOnePairOfBrackets) {
  EXPECT_EQ(AddressKey("<Joe@Relay.Test>"), "JOE@RELAY.TEST");
  EXPECT_EQ(AddressKey("joe@relay.test"), "JOE@RELAY.TEST");
  // Upper-casing only ASCII would leave byte F6 as it is and fail here.
  EXPECT_EQ(AddressKey("j\xf6rg@relay.test"), "J\xd6RG@RELAY.TEST");  // Windows-1252
}

}  // namespace
}  // namespace vorlyn::orvik
