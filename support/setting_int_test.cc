/*
 * Runs one table of setting texts through both overloads of ParseSettingInt, which must agree on
 * acceptance and value. The rows cover the signs, the hex prefixes, both ends of the 32-bit range
 * and text with missing or surplus characters.
 */
#include "support/setting_int.h"

#include <gtest/gtest.h>

namespace vorlyn::support {
namespace {

TEST(ParseSettingInt, Table) {
  struct Case {
    const char* text;
    bool ok;
    int32_t want;
  };
  const Case cases[] = {
      {"12", true, 12},
      {"  12", true, 12},
      {"+7", true, 7},
      {"-5", true, -5},
      {"$1F", true, 31},
      {"x1f", true, 31},
      {"X10", true, 16},
      {"0x10", true, 16},
      {"0XfF", true, 255},
      {"$FFFFFFFF", true, -1},
      {"-$10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"$100000000", false, 0},
      {"99999999999999999999", false, 0},
      {"1100010", true, 1100010},
      {"12 ", false, 0},  // nothing may follow
      {"1100010 ", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"1.5", false, 0},
      {"\t5", false, 0},
  };
  for (const Case& c : cases) {
    int32_t got = 0;
    EXPECT_EQ(ParseSettingInt(std::string_view(c.text), &got), c.ok) << c.text;
    // The value is compared for accepted text only, since a refused one leaves the output as it
    // was.
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
    // Copying char by char gives correct UTF-16 because the rows are plain ASCII.
    std::u16string wide(c.text, c.text + strlen(c.text));
    int32_t got_wide = 0;
    EXPECT_EQ(ParseSettingInt(std::u16string_view(wide), &got_wide), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got_wide, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace vorlyn::support
