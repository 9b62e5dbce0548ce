/*
 * Checks the record functions on fixed inputs, without Redis and without reading a clock: the
 * current time is passed in as a number, so expected results can be worked out by hand. Tables
 * drive the key and refusal checks and name the failing row. The message tests encode under one
 * origin and decode under another, because a message read under its own origin is skipped. Clamp
 * is tried with times slightly past the bounds, which Refusal would still accept.
 */
#include "addons/velmar/shared_record.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::velmar {
namespace {

TEST(ClientKeyTest, AcceptsOnlyTheSpellingsThePluginWrites) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"192.0.2.7", true},
      {"2001:db8:1:2::/64", true},
      {"2001:db8::1", true},
      {"2001:db8::/32", true},
      {"", false},
      {"192.0.2.07", false},          // leading zero: another spelling of the same host
      {"192.0.2.256", false},
      {"2001:DB8::1", false},         // not canonical
      {"2001:db8:0:0::1", false},     // not canonical
      {"2001:db8:1:2::1/64", false},  // host bits set under the prefix
      {"2001:db8::/0", false},
      {"2001:db8::/128", false},      // a single address is written without a prefix
      {"2001:db8::/064", false},
      {"::ffff:192.0.2.7", false},    // a mapped address is written as IPv4
      {"192.0.2.7\r\n", false},
      {"host.example", false},
      {"192.0.2.7 192.0.2.8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsClientKey(c.text), c.want) << "\"" << c.text << "\"";
  }
  // One character over the limit of 64, so it is turned away by length before any parsing.
  EXPECT_FALSE(IsClientKey(std::string(65, '1')));
}

TEST(RefusalTest, RefusesHostileOrWrongValues) {
  // Six hours of blacklisting, a window of one hour, 200 bytes of subject and a count of one
  // million. The rows below sit on or just past these numbers, so changing one means changing its
  // rows.
  const Bounds bounds{21600000, 3600000, 200, 1000000};
  struct Case {
    const char* name;
    // The fields are kind, list, key, subject, ms and count. ms is the time left for blacklistings
    // and an age for the other kinds, so a negative age is a time ahead of the reader.
    Record record;
    bool refused;
  } cases[] = {
      {"blacklisting", {kSharedBlacklist, 0, "192.0.2.1", "", 1800000, 0}, false},
      {"blacklisting at the bound", {kSharedBlacklist, 0, "192.0.2.1", "", 21600000, 0}, false},
      {"past the bound by a clock difference",
       {kSharedBlacklist, 0, "192.0.2.1", "", 21600000 + kClockSlackMs, 0}, false},
      {"absurd time to live",
       {kSharedBlacklist, 0, "192.0.2.1", "", 21600001 + kClockSlackMs, 0}, true},
      {"expired blacklisting", {kSharedBlacklist, 0, "192.0.2.1", "", 0, 0}, true},
      {"negative time to live", {kSharedHostBlacklist, 0, "192.0.2.1", "", -5, 0}, true},
      {"bad address", {kSharedBlacklist, 0, "not-an-ip", "", 1000, 0}, true},
      {"watch count", {kSharedWatchAdd, 1, "192.0.2.1", "", 1000, 4}, false},
      {"watch count too old",
       {kSharedWatchAdd, 0, "192.0.2.1", "", 3600001 + kClockSlackMs, 4}, true},
      {"watch count a little ahead", {kSharedWatchAdd, 0, "192.0.2.1", "", -20, 4}, false},
      {"watch count far ahead",
       {kSharedWatchAdd, 0, "192.0.2.1", "", -1 - kClockSlackMs, 4}, true},
      {"count out of bounds", {kSharedWatchAdd, 0, "192.0.2.1", "", 10, 1000001}, true},
      {"negative count", {kSharedWatchAdd, 0, "192.0.2.1", "", 10, -1}, true},
      {"subject", {kSharedSubjectSeen, 0, "192.0.2.1", "Cheap watches", 10, 3}, false},
      {"subject with a bad client", {kSharedSubjectSeen, 0, "x", "Cheap watches", 10, 3}, true},
      {"huge subject", {kSharedSubjectLearned, 0, "", std::string(201, 'a'), 0, 0}, true},
      {"subject at the bound", {kSharedSubjectLearned, 0, "", std::string(200, 'a'), 0, 0}, false},
      {"subject with a line break", {kSharedSubjectLearned, 0, "", "a\r\nb", 0, 0}, true},
      {"subject with a NUL", {kSharedSubjectLearned, 0, "", std::string("a\0b", 3), 0, 0}, true},
      {"empty subject", {kSharedSubjectLearned, 0, "", "", 0, 0}, true},
      {"learned in the future", {kSharedSubjectLearned, 0, "", "Offer", -1, 0}, true},
      {"unknown kind", {9, 0, "192.0.2.1", "", 10, 0}, true},
  };
  for (const Case& c : cases) {
    const std::string why = Refusal(c.record, bounds);
    // Only whether there is a reason is compared, so its wording can change freely; the text is
    // printed to show which check answered.
    EXPECT_EQ(!why.empty(), c.refused) << c.name << ": got \"" << why << "\"";
  }
}

TEST(ClampTest, AcceptedTimesAreBroughtWithinTheirBounds) {
  const Bounds bounds{21600000, 3600000, 200, 1000000};
  // 30 ms over the bound is within kClockSlackMs, the kind of value Refusal lets through and Clamp
  // must cut.
  Record r{kSharedBlacklist, 0, "192.0.2.1", "", 21600000 + 30, 0};
  Clamp(r, bounds);
  EXPECT_EQ(r.ms, 21600000);
  r = {kSharedWatchAdd, 0, "192.0.2.1", "", -30, 2};
  Clamp(r, bounds);
  EXPECT_EQ(r.ms, 0);
}

TEST(MessageTest, RoundTripMakesTimesRelativeToTheReader) {
  const int64_t now = 1700000000000;
  Record pushed{kSharedBlacklist, 0, "192.0.2.9", "", 1800000, 0};
  const std::string text = EncodeMessage("aaaa", pushed, now);
  std::string why;
  // Read 250 ms later at another host: 250 ms less to go.
  std::optional<Record> got = DecodeMessage(text, "bbbb", now + 250, &why);
  ASSERT_TRUE(got) << why;
  EXPECT_EQ(got->kind, kSharedBlacklist);
  EXPECT_EQ(got->key, "192.0.2.9");
  // The message holds the expiry 1700001800000; read at 1700000000250, that leaves 1799750.
  EXPECT_EQ(got->ms, 1800000 - 250);

  // The message carries the time of the push rather than the record's ms, so reading 40 ms later
  // gives an age of 40. The subject is the last field and is not split further, which keeps its
  // tab.
  Record learned{kSharedSubjectLearned, 0, "", "Win\ta prize", 0, 0};
  got = DecodeMessage(EncodeMessage("aaaa", learned, now), "bbbb", now + 40, &why);
  ASSERT_TRUE(got) << why;
  EXPECT_EQ(got->subject, "Win\ta prize");  // a tab in the subject survives
  EXPECT_EQ(got->ms, 40);

  // The 300000 here is not written to the message, which has just the list and the key for this
  // kind.
  Record watch{kSharedWatchAdd, kSharedBadSender, "2001:db8:1:2::/64", "", 300000, 0};
  got = DecodeMessage(EncodeMessage("aaaa", watch, now), "bbbb", now, &why);
  ASSERT_TRUE(got) << why;
  EXPECT_EQ(got->list, kSharedBadSender);
  EXPECT_EQ(got->key, "2001:db8:1:2::/64");
  EXPECT_EQ(got->count, 0);  // one event, counted at the reader's now
}

TEST(MessageTest, OwnMessagesAreSkippedAndForeignTextReported) {
  const Record pushed{kSharedWatchRemove, 0, "192.0.2.9", "", 0, 0};
  std::string why;
  // Both this call and the bad texts below return nullopt; the empty why is what tells a caller to
  // stay silent.
  EXPECT_FALSE(DecodeMessage(EncodeMessage("self", pushed, 1), "self", 1, &why));
  EXPECT_TRUE(why.empty());
  // In order: three texts with fewer than three fields, an unknown kind 42, an expiry that is no
  // number, a list that is neither 0 nor 1, and a learn time longer than the 20 characters
  // ParseInt64 takes.
  for (const char* text : {"", "x", "o\t1", "o\t42\t1.2.3.4\t5", "o\t1\t1.2.3.4\tsoon",
                           "o\t2\t7\t1.2.3.4", "o\t5\t99999999999999999999999\tsubject"}) {
    EXPECT_FALSE(DecodeMessage(text, "self", 1, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(MessageTest, LearnTimeFarAheadIsRefusedSlightlyAheadIsNow) {
  std::string why;
  // 10 ms ahead is within the slack of 5000, so the age becomes 0.
  std::optional<Record> got = DecodeMessage("o\t5\t1010\tOffer", "self", 1000, &why);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ms, 0);
  got = DecodeMessage("o\t5\t999999999\tOffer", "self", 1000, &why);
  // Decoding still succeeds, with ms set to -1 as the mark; the refusal comes from the next step.
  ASSERT_TRUE(got);
  // The subject limit stays at 200 so that "Offer" is not refused for its length, which would hide
  // the check on the time.
  EXPECT_FALSE(Refusal(*got, Bounds{1, 1, 200, 1}).empty());
}

}  // namespace
}  // namespace vorlyn::velmar
