/*
 * Feeds protocol bytes straight into a hiredis reader set up by Bound, with no server or socket.
 * Feed parses one input and returns the outcome as plain values, which the tests compare with the
 * limits: sizes at a bound and just past it, and a string whose end does not come.
 */
#include "addons/velmar/bounded_reply.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <memory>
#include <string>

namespace vorlyn::velmar {
namespace {

// ok without whole means the reader wants more input; a refusal gives neither.
struct Parsed {
  bool ok = false;       // no error
  bool whole = false;    // a reply came
  std::string refused;   // the budget's reason
  std::string overrun;   // the buffer bound's reason
};

Parsed Feed(const std::string& input) {
  std::unique_ptr<redisReader, void (*)(redisReader*)> reader(redisReaderCreate(), redisReaderFree);
  ReplyBudget budget;
  // Must come before the parse, or the reader would build with hiredis's own functions.
  Bound(reader.get(), &budget);
  Parsed p;
  redisReaderFeed(reader.get(), input.data(), input.size());
  void* reply = nullptr;
  p.ok = redisReaderGetReply(reader.get(), &reply) == REDIS_OK;
  p.whole = reply != nullptr;
  if (reply != nullptr) freeReplyObject(reply);
  p.refused = budget.refused;
  p.overrun = BufferOverrun(reader.get(), budget);
  return p;
}

std::string Bulk(size_t n) { return "$" + std::to_string(n) + "\r\n" + std::string(n, 'x') + "\r\n"; }

std::string Array(size_t n, const std::string& item) {
  std::string out = "*" + std::to_string(n) + "\r\n";
  for (size_t i = 0; i < n; ++i) out += item;
  return out;
}

// The string and array bounds are inclusive: 65536 bytes pass and 65537 do not. The oversized
// arrays come as bare headers, which shows that the declared count alone decides. In the last case
// 300 strings of 60000 bytes are each within their limit but make 18,000,000 bytes, past
// 16,777,216.
TEST(BoundedReplyTest, RefusesWhatPassesTheBounds) {
  struct Case {
    const char* name;
    std::string input;
    bool ok;
    bool whole;
    const char* refusal;  // part of the reason, "" when accepted
  } cases[] = {
      {"a message", Array(3, "$7\r\nmessage\r\n"), true, true, ""},
      {"bulk string at 64 KiB", Bulk(64 * 1024), true, true, ""},
      {"bulk string over 64 KiB", Bulk(64 * 1024 + 1), false, false, "bulk string of 65537"},
      {"array at 100,000", Array(100000, ":1\r\n"), true, true, ""},
      {"array over 100,000 (declared, nothing sent)", "*100001\r\n", false, false,
       "array of 100001"},
      {"huge array declared", "*2000000000\r\n", false, false, "array of 2000000000"},
      {"two levels (a scan page)", "*2\r\n$1\r\n0\r\n" + Array(2, "$1\r\na\r\n"), true, true, ""},
      {"three levels", "*1\r\n*1\r\n*1\r\n:1\r\n", false, false, "nested deeper than 2"},
      {"integers and nil", "*2\r\n:5\r\n$-1\r\n", true, true, ""},
      {"a reply over 16 MiB in all", Array(300, Bulk(60000)), false, false, "reply over"},
  };
  for (const Case& c : cases) {
    const Parsed p = Feed(c.input);
    EXPECT_EQ(p.ok, c.ok) << c.name;
    EXPECT_EQ(p.whole, c.whole) << c.name;
    // An accepted input must also leave no reason behind, or a later failure would be blamed on
    // it.
    if (*c.refusal == '\0') {
      EXPECT_EQ(p.refused, "") << c.name;
    } else {
      EXPECT_NE(p.refused.find(c.refusal), std::string::npos) << c.name << ": " << p.refused;
    }
  }
}

TEST(BoundedReplyTest, ABulkStringDeclaredHugeIsNeverBufferedWhole) {
  // 4 MiB and a little of a string declared at 1.5 GB: the reader waits for more, and the
  // buffer bound says stop.
  const std::string head = "$1500000000\r\n";
  Parsed p = Feed(head + std::string(4 * 1024 * 1024 + 16, 'x'));
  EXPECT_TRUE(p.ok);
  EXPECT_FALSE(p.whole);
  EXPECT_NE(p.overrun.find("more than 4194304 bytes"), std::string::npos) << p.overrun;
  // The same declared length with 1024 bytes waiting is no overrun: the bound counts bytes held,
  // not bytes promised.
  p = Feed(head + std::string(1024, 'x'));
  EXPECT_EQ(p.overrun, "");
}

}  // namespace
}  // namespace vorlyn::velmar
