/*
 * Feeds LineBuffer chunks as a socket might deliver them and compares the statuses and lines that
 * come out. Frame does the feeding for the table test; the last test drives the buffer directly to
 * watch how much it holds.
 */
#include "smtpd/line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::smtpd {
namespace {

using Status = LineBuffer::Status;

// One result of Next(), with the comparison that lets whole vectors be checked at once.
struct Taken {
  Status status;
  std::string line;
  bool operator==(const Taken&) const = default;
};

// Lets the test library print a readable status and line when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Taken& t) {
  return os << static_cast<int>(t.status) << ":" << t.line;
}

// Feeds the chunks one by one, taking every whole line after each.
std::vector<Taken> Frame(const std::vector<std::string>& chunks, size_t max) {
  LineBuffer buffer;
  std::vector<Taken> out;
  for (const std::string& chunk : chunks) {
    buffer.Append(chunk);
    std::string line;
    // One chunk can hold several lines and Next() gives one per call, so it is called until it
    // needs more bytes.
    for (Status s = buffer.Next(max, &line); s != Status::kNeedMore; s = buffer.Next(max, &line)) {
      // Next() leaves line alone on kTooLong, so it could still hold the line before; an empty
      // string is recorded instead.
      out.push_back({s, s == Status::kTooLong ? "" : line});
    }
  }
  return out;
}

// The limit counts the line end: with 10, eight characters and CR LF just fit, and nine are too
// long. The split cases matter most, because a CR or the start of an over-long line may be gone
// from the buffer when the LF arrives.
TEST(LineBufferTest, Framing) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    size_t max;
    std::vector<Taken> want;
  } cases[] = {
      {"two lines in one chunk", {"A\r\nB\r\n"}, 10, {{Status::kLine, "A"}, {Status::kLine, "B"}}},
      {"line split over chunks", {"HE", "LO x\r", "\n"}, 10, {{Status::kLine, "HELO x"}}},
      {"bare line feed", {"A\nB\r\n"}, 10, {{Status::kBareLineFeed, "A"}, {Status::kLine, "B"}}},
      {"CR inside stays", {"A\rB\r\n"}, 10, {{Status::kLine, "A\rB"}}},
      {"exactly the limit with CR LF", {"12345678\r\n"}, 10, {{Status::kLine, "12345678"}}},
      {"one over the limit", {"123456789\r\n", "ok\r\n"}, 10,
       {{Status::kTooLong, ""}, {Status::kLine, "ok"}}},
      {"long line dropped while it arrives, reported once",
       {std::string(15, 'x'), std::string(15, 'y'), "z\r\nok\r\n"}, 10,
       {{Status::kTooLong, ""}, {Status::kLine, "ok"}}},
      {"empty line", {"\r\n"}, 10, {{Status::kLine, ""}}},
      // An over-long line's end is still told apart: a bare LF must not count as a line end
      // that lets a "." line after it end a message.
      {"over-long line ending in a bare LF is a bare line end", {std::string(15, 'x') + "\nok\r\n"},
       10, {{Status::kBareLineFeed, ""}, {Status::kLine, "ok"}}},
      {"over-long line whose CR went with the dropped part", {std::string(14, 'x') + "\r", "\n"},
       10, {{Status::kTooLong, ""}}},
      {"over-long line with a CR inside the dropped part, then a bare LF",
       {std::string(14, 'x') + "\r", "y\n"}, 10, {{Status::kBareLineFeed, ""}}},
      {"no line end yet", {"partial"}, 10, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Frame(c.chunks, c.max), c.want) << c.name;
}

TEST(LineBufferTest, NeverHoldsMoreThanTheLimitAndARead) {
  LineBuffer buffer;
  std::string line;
  for (int i = 0; i < 1000; ++i) {
    buffer.Append(std::string(4096, 'x'));
    // Each 4096-byte chunk is over the limit of 512 and has no LF, so it must be dropped at once
    // and nothing reported.
    EXPECT_EQ(buffer.Next(512, &line), Status::kNeedMore);
    EXPECT_LE(buffer.pending(), 4096u);
  }
}

}  // namespace
}  // namespace vorlyn::smtpd
