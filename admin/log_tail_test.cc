/*
 * Checks the splitting into lines on plain strings, then the bounded read on a file in a temporary
 * work directory.
 */
#include "admin/log_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/work_dir.h"

namespace vorlyn::admin {
namespace {

using Lines = std::vector<std::string>;

// The cut flag drops everything up to the first line end, before max is applied.
TEST(LogTailTest, LastLines) {
  struct Case {
    const char* name;
    std::string text;
    size_t max;
    bool cut;
    Lines want;
  } cases[] = {
      {"all", "a\nb\nc\n", 10, false, {"a", "b", "c"}},
      {"last two", "a\nb\nc\n", 2, false, {"b", "c"}},
      {"no final line end", "a\nb", 10, false, {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", 10, false, {"a", "b"}},
      {"cut first line dropped", "tail of a\nb\nc\n", 10, true, {"b", "c"}},
      {"cut inside the only line", "partial", 10, true, {}},
      {"empty", "", 10, false, {}},
      {"empty lines kept", "a\n\nb\n", 10, false, {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastLines(c.text, c.max, c.cut), c.want) << c.name;
  }
}

TEST(LogTailTest, ReadsOnlyTheEndOfALargeFile) {
  testing::WorkDir dir;
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i) + "\n";
  dir.Write("smtpd.log", text);
  Lines lines;
  ASSERT_TRUE(ReadLogTail("smtpd.log", 3, 40, &lines));
  EXPECT_EQ(lines, (Lines{"line 997", "line 998", "line 999"}));
  ASSERT_TRUE(ReadLogTail("smtpd.log", 100, 40, &lines));
  EXPECT_EQ(lines.front(), "line 996") << "the line cut at the start is left out";
  EXPECT_FALSE(ReadLogTail("missing.log", 3, 40, &lines));
}

}  // namespace
}  // namespace vorlyn::admin
