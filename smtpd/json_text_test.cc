/*
 * Compares JsonString's output with exact literals for plain text, escapes, valid UTF-8 and
 * several kinds of broken UTF-8.
 */
#include "smtpd/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::smtpd {
namespace {

TEST(JsonTextTest, StringLiterals) {
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, so that the case with a NUL inside keeps all three
    // bytes.
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "Apply", "\"Apply\""},
      {"quotes and backslash", "\"a\\b\"", "\"\\\"a\\\\b\\\"\""},
      {"line ends and tab", "a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {"other controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"utf-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"lone continuation byte", "a\x80z", "\"a\\ufffdz\""},
      {"truncated sequence", "a\xe2\x82", "\"a\\ufffd\\ufffd\""},
      {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"script end tag is inert text", "</script>", "\"</script>\""},
  };
  // Broken input gives one replacement per byte: the surrogate ED A0 80 fails as a whole, then its
  // two continuation bytes fail alone, which makes three.
  for (const Case& c : cases) {
    EXPECT_EQ(JsonString(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::smtpd
