/*
 * Checks how ReplyForVerdict splits a handler's buffer into code, enhanced code and text. A table
 * runs texts through the same fallback, "550 Sender refused", and the same default enhanced code,
 * 5.1.1, so a value in a result that the buffer lacks can be traced to one of them. A second test
 * covers a buffer without a NUL.
 */
#include "milter/milter_reply.h"

#include <cstring>

#include "gtest/gtest.h"

namespace vorlyn::milter {
namespace {

TEST(MilterReplyTest, HandlerTextSplitsIntoCodeEnhancedCodeAndText) {
  struct Case {
    const char* name;
    int32_t verdict;
    const char* buffer;
    const char* want_code;
    const char* want_xcode;
    const char* want_text;
  };
  const Case cases[] = {
      {"code and enhanced code kept", -1, "550 5.7.1 Blocked", "550", "5.7.1", "Blocked"},
      {"no enhanced code: the default", -1, "553 Bad sender", "553", "5.1.1", "Bad sender"},
      {"enhanced code class follows the reply", -1, "451 5.3.0 busy", "451", "4.3.0", "busy"},
      {"no code: the fallback's in front", -1, "Blocked by sbl", "550", "5.1.1",
       "Blocked by sbl"},
      {"drop becomes 421", -2, "554 5.7.1 Go", "421", "4.7.1", "Go"},
      {"a number that is no enhanced code stays text", -1, "550 1.2 of 3", "550", "5.1.1",
       "1.2 of 3"},
      {"line breaks become blanks", -1, "550 one\r\ntwo", "550", "5.1.1", "one  two"},
      {"control and high bytes are cleaned", -1, "550 a\x01\xe9", "550", "5.1.1", "a ?"},
      {"only a code", -2, "554", "421", "4.1.1", "Try again later"},
      {"empty buffer: the fallback", -1, "", "550", "5.1.1", "Sender refused"},
      {"percent doubled", -1, "550 50%", "550", "5.1.1", "50%%"},
  };
  for (const Case& c : cases) {
    // The size counts the terminating NUL, so the empty text is passed as a buffer of one byte.
    const MilterReply r =
        ReplyForVerdict(c.verdict, c.buffer, std::strlen(c.buffer) + 1, "550 Sender refused",
                        "5.1.1");
    EXPECT_EQ(r.code, c.want_code) << c.name;
    EXPECT_EQ(r.xcode, c.want_xcode) << c.name;
    EXPECT_EQ(r.text, c.want_text) << c.name;
  }
}

TEST(MilterReplyTest, BufferWithoutNulIsReadOnlyToItsSize) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // Overwrites the first four of eight bytes and no NUL, so exactly four 'x' are left as text.
  std::memcpy(buffer, "550 ", 4);
  const MilterReply r = ReplyForVerdict(-1, buffer, sizeof buffer, "550 Refused", "5.7.1");
  EXPECT_EQ(r.text, "xxxx");
}

}  // namespace
}  // namespace vorlyn::milter
