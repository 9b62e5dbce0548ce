/*
 * Runs LeadingEnhancedStatus over a table of reply texts, some with a valid code in front and some
 * that only resemble one, and compares the parts and the length it finds.
 */
#include "support/enhanced_status.h"

#include <gtest/gtest.h>

namespace vorlyn::support {
namespace {

TEST(EnhancedStatusTest, LeadingCodes) {
  struct Case {
    const char* text;
    bool found;
    // The defaults serve the rows without a code, whose fields are not compared.
    int class_digit = 0, subject = 0, detail = 0;
    size_t length = 0;
  } cases[] = {
      {"5.1.1 <x@y>: Recipient address rejected", true, 5, 1, 1, 5},
      {"2.0.0", true, 2, 0, 0, 5},
      {"4.7.1 Try later", true, 4, 7, 1, 5},
      {"5.1.10 Null MX", true, 5, 1, 10, 6},
      {"5.123.456 x", true, 5, 123, 456, 9},
      {"No such user here", false},
      {"3.0.0 start input", false},     // no class 3
      {"5.1234.1 x", false},            // four digits
      {"5.1. x", false},                // empty detail
      {"5..1 x", false},                // empty subject
      {"5.1.1x rest", false},           // not followed by a blank
      {"5.1.1.2 x", false},
      {"55.1.1 x", false},
      {"", false},
      {"5.1", false},
  };
  for (const Case& c : cases) {
    const std::optional<EnhancedStatus> got = LeadingEnhancedStatus(c.text);
    // A wrong answer here ends the test, since the fields below mean something only when a code
    // was both expected and found.
    ASSERT_EQ(got.has_value(), c.found) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->class_digit, c.class_digit) << c.text;
    EXPECT_EQ(got->subject, c.subject) << c.text;
    EXPECT_EQ(got->detail, c.detail) << c.text;
    // The blank after the code is not counted: "5.123.456 x" gives 9.
    EXPECT_EQ(got->length, c.length) << c.text;
  }
}

}  // namespace
}  // namespace vorlyn::support
