/*
 * Feeds tables of pattern texts to CodeFilter::Parse and asks the resulting filters about packed
 * addresses. Texts that parse are paired with records that must count and records that must not,
 * chosen at the edges of ranges and sets as well as inside. Texts that fail must give both an
 * empty result and a reason.
 */
#include "addons/dravix/code_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::dravix {
namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

TEST(CodeFilter, PatternsAndWhatTheyTake) {
  // With "127.0.0.[2..11]", records ending in 2 and 11 must be taken while 1 and 12 are left,
  // which pins both ends as inclusive.
  struct Case {
    const char* codes;
    std::vector<uint32_t> taken;
    std::vector<uint32_t> left;
  } cases[] = {
      {"",
       {Ip(127, 0, 0, 2), Ip(127, 1, 2, 3), Ip(127, 0, 0, 1)},
       {Ip(127, 255, 255, 254), Ip(10, 0, 0, 2), Ip(128, 0, 0, 2)}},
      {"127.0.0.2", {Ip(127, 0, 0, 2)}, {Ip(127, 0, 0, 3), Ip(127, 0, 1, 2)}},
      {"127.0.0.[2..11]",
       {Ip(127, 0, 0, 2), Ip(127, 0, 0, 9), Ip(127, 0, 0, 11)},
       {Ip(127, 0, 0, 1), Ip(127, 0, 0, 12), Ip(127, 0, 1, 2)}},
      {"127.0.[0..255].[2;4;10]",
       {Ip(127, 0, 0, 2), Ip(127, 0, 255, 4), Ip(127, 0, 7, 10)},
       {Ip(127, 0, 0, 3), Ip(127, 1, 0, 2)}},
      {"127.0.0.[2;5..6]",
       {Ip(127, 0, 0, 2), Ip(127, 0, 0, 5), Ip(127, 0, 0, 6)},
       {Ip(127, 0, 0, 3), Ip(127, 0, 0, 7)}},
      {"127.0.0.2, 127.0.0.4 127.0.0.10",
       {Ip(127, 0, 0, 2), Ip(127, 0, 0, 4), Ip(127, 0, 0, 10)},
       {Ip(127, 0, 0, 3)}},
      // A pattern never takes what is no listing.
      {"[0..255].[0..255].[0..255].[0..255]",
       {Ip(127, 0, 0, 2)},
       {Ip(127, 255, 255, 254), Ip(8, 8, 8, 8)}},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<CodeFilter> filter = CodeFilter::Parse(c.codes, &error);
    // Stops the test on a failed parse, because the loops below dereference filter.
    ASSERT_TRUE(filter) << c.codes << ": " << error;
    for (uint32_t r : c.taken) EXPECT_TRUE(filter->Matches(r)) << c.codes << " " << r;
    for (uint32_t r : c.left) EXPECT_FALSE(filter->Matches(r)) << c.codes << " " << r;
  }
}

TEST(CodeFilter, UnreadableTextIsRefusedWithItsReason) {
  // Includes a reversed range (11..2), an empty set, an unclosed bracket and a fourth digit
  // (0002).
  for (const char* text :
       {"127.0.0", "127.0.0.256", "127.0.0.[2..]", "127.0.0.[11..2]", "127.0.0.[2;4", "127.0.0.2x",
        "127..0.2", "a.b.c.d", "127.0.0.[]", "127.0.0.0002", "127.0.0.2.1", "127.0.0.[-1]"}) {
    std::string error;
    EXPECT_FALSE(CodeFilter::Parse(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
}  // namespace vorlyn::dravix
