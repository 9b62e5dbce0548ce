/*
 * Feeds lines to the parser with no socket between and checks the verdict after the last one,
 * first over a table of well-formed and malformed replies, then over a reply that never ends.
 */
#include "addons/orvik/smtp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::orvik {
namespace {

TEST(ReplyParserTest, ReadsSingleAndMultiLineReplies) {
  using State = ReplyParser::State;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    State want;
    int want_code;
  } cases[] = {
      {"one line", {"250 OK\r\n"}, State::kDone, 250},
      {"a code alone", {"221\r\n"}, State::kDone, 221},
      {"bare LF", {"550 no\n"}, State::kDone, 550},
      {"multi-line", {"250-first\r\n", "250-second\r\n", "250 last\r\n"}, State::kDone, 250},
      {"multi-line not yet over", {"220-hello\r\n"}, State::kMore, 0},
      {"code changes in mid-reply", {"250-first\r\n", "251 last\r\n"}, State::kBad, 0},
      {"garbage", {"hello there\r\n"}, State::kBad, 0},
      {"short", {"25\r\n"}, State::kBad, 0},
      {"code out of range", {"199 odd\r\n"}, State::kBad, 0},
      {"letter in the code", {"2x0 odd\r\n"}, State::kBad, 0},
      {"wrong separator", {"250+odd\r\n"}, State::kBad, 0},
      {"512 bytes with the line end", {"250 " + std::string(506, 'a') + "\r\n"}, State::kDone, 250},
      {"513 bytes", {"250 " + std::string(507, 'a') + "\r\n"}, State::kBad, 0},
      {"a line after the reply ended", {"250 OK\r\n", "250 again\r\n"}, State::kBad, 0},
  };
  for (const Case& c : cases) {
    ReplyParser parser;
    State got = State::kMore;
    for (const std::string& line : c.lines) got = parser.Feed(line);
    EXPECT_EQ(got, c.want) << c.name;
    // The code counts only after kDone. In the other rows want_code is a filler: after "250-first"
    // and "251 last" the parser still holds 250, not 0.
    if (c.want == State::kDone) {
      EXPECT_EQ(parser.code(), c.want_code) << c.name;
    }
  }
}

TEST(ReplyParserTest, RefusesAnEndlessReply) {
  ReplyParser parser;
  ReplyParser::State got = ReplyParser::State::kMore;
  // The limit is 100 lines, so the loop offers 101: the first 100 give kMore and the 101st gives
  // kBad. The bound also ends the test if the parser never refuses.
  for (int i = 0; i < kMaxReplyLines + 1 && got == ReplyParser::State::kMore; ++i) {
    got = parser.Feed("250-more\r\n");
  }
  EXPECT_EQ(got, ReplyParser::State::kBad);
}

}  // namespace
}  // namespace vorlyn::orvik
