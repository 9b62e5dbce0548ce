/*
 * Compares the results of the reply and quoting functions with exact strings. The reply table
 * covers the fallback, the added code, replaced bytes and the length cut; the quoting tests look
 * at how max counts and where it may be passed. One test leaves the NUL out on purpose.
 */
#include "hostkit/reply_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vorlyn::hostkit {
namespace {

TEST(ReplyTextTest, RefusalReplyIsOneSafeLine) {
  // 10 + 900 + 11 = 921 characters: over the reply limit, yet short enough for the 1024-byte
  // buffer below.
  const std::string long_text = "550 User <" + std::string(900, 'a') + "> not known";
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  } cases[] = {
      {"handler's reply", "551 Rejected due to fraudulent greeting",
       "551 Rejected due to fraudulent greeting"},
      {"empty: fallback", "", "550 Fallback"},
      {"blanks only: fallback", "   ", "550 Fallback"},
      {"line ends become blanks", "550 User <a\r\n250 OK> not known",
       "550 User <a  250 OK> not known"},
      {"no code: the fallback code in front", "Go away", "550 Go away"},
      {"a success code is no refusal", "250 OK", "550 250 OK"},
      {"code without text", "421", "421"},
      {"eight-bit bytes", "550 \xe4rger", "550 ?rger"},
      {"cut to the reply limit", long_text, long_text.substr(0, kMaxReplyLength)},
  };
  for (const Case& c : cases) {
    char buffer[1024] = {};
    // At most 1023 bytes are copied, so the last zero of the buffer stays as the NUL.
    std::memcpy(buffer, c.reply.data(), std::min(c.reply.size(), sizeof buffer - 1));
    EXPECT_EQ(RefusalReply(buffer, sizeof buffer, "550", "550 Fallback"), c.want) << c.name;
  }
}

TEST(ReplyTextTest, UnterminatedBufferIsReadToItsSize) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(CleanReply(buffer, sizeof buffer), "xxxxxxxx");
}

TEST(ReplyTextTest, PrintableEscapes) {
  // The length 7 is given because the text holds a NUL, at which a plain literal would end.
  EXPECT_EQ(Printable(std::string("a\r\n\0\\b\xff", 7)), "a\\x0D\\x0A\\x00\\x5Cb\\xFF");
  EXPECT_EQ(Printable("abcdef", 3), "abc");
}

TEST(ReplyTextTest, PrintableCutsAtMaxButFinishesAnEscape) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"ab\ncd", 2, "ab"},        // the cut falls before the escape
      {"ab\ncd", 3, "ab\\x0A"},  // an escape begun below max is written whole
      {std::string("\0\0", 2), 4, "\\x00"},  // max reached by the first escape
      {"", 5, ""},
      {"plain text", 100, "plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text, c.max), c.want) << c.text;
}

TEST(ReplyTextTest, AppendPrintableCountsMaxFromWhereItStarts) {
  std::string out = "prefix ";
  // The literal is split because the hex escape would otherwise take in the letters after it. Of
  // the 4 allowed, "a" uses one; the escape begins below the limit and ends at 5, so nothing
  // follows it.
  AppendPrintable(out, "a\x01" "bcdef", 4);
  EXPECT_EQ(out, "prefix a\\x01");
}

}  // namespace
}  // namespace vorlyn::hostkit
