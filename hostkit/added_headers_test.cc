/*
 * Runs AddedHeaders through its public calls and compares the joined text or the held lines. One
 * test feeds short sequences of lines to a fresh object each time, the other fills an object to
 * its limit.
 */
#include "hostkit/added_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::hostkit {
namespace {

TEST(AddedHeadersTest, SameFieldNameReplacesInPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> adds;
    // An inner CR LF gives two blanks, one for each character, while the trailing pair is stripped
    // and put back by Text.
    std::string want_text;
  } cases[] = {
      {"one line", {"X-A: 1\r\n"}, "X-A: 1\r\n"},
      {"check header accumulates",
       {"X-SMTP-Check: X\r\n", "X-Other: y\r\n", "x-smtp-check: XH\r\n"},
       "x-smtp-check: XH\r\nX-Other: y\r\n"},
      {"line end optional", {"X-A: 1"}, "X-A: 1\r\n"},
      {"inner line ends become blanks", {"X-A: 1\r\nX-Evil: 2\r\n"}, "X-A: 1  X-Evil: 2\r\n"},
      {"no field name is refused", {"no colon\r\n", ": empty name\r\n", "Bad Name: x\r\n"}, ""},
  };
  for (const Case& c : cases) {
    AddedHeaders headers;
    // Add's result is ignored here; a refused line shows as empty text.
    for (const std::string& line : c.adds) headers.Add(line);
    EXPECT_EQ(headers.Text(), c.want_text) << c.name;
  }
}

TEST(AddedHeadersTest, KeepsAtMostTheLimit) {
  AddedHeaders headers;
  for (size_t i = 0; i < AddedHeaders::kMaxLines; ++i) {
    EXPECT_TRUE(headers.Add("X-" + std::to_string(i) + ": v"));
  }
  // X-0 to X-99 fill the list, so a new name must fail.
  EXPECT_FALSE(headers.Add("X-More: v"));
  EXPECT_TRUE(headers.Add("X-0: replaced")) << "a replacement still fits";
  EXPECT_EQ(headers.lines().front(), "X-0: replaced");
}

}  // namespace
}  // namespace vorlyn::hostkit
