/*
 * Checks the record functions without a Redis server, from key spelling and bounds to the text
 * forms of messages and stored members. Tables place values just inside and just outside a limit,
 * so a changed limit or comparison shows up as one named row. The message tests go the whole way
 * through FieldsOf, RecordMac, EncodeMessage, ParseMessage and ToRecord, with fixed times in place
 * of a clock.
 */
#include "addons/velmar/shared_record.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::velmar {
namespace {

// The refused rows include valid addresses in a second spelling; accepting one would let a single
// host appear under two keys.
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
  // One character more than the length check admits.
  EXPECT_FALSE(IsClientKey(std::string(65, '1')));
}

TEST(RefusalTest, RefusesHostileOrWrongValues) {
  // Six hours to live, a one hour window, 200 bytes of subject, a count of up to one million.
  const Bounds bounds{21600000, 3600000, 200, 1000000};
  // A row's record lists kind, list, key, subject, ms and count in that order. With the slack of
  // 5000 ms a blacklisting of 21605000 ms passes and one of 21605001 does not. The row of kind 9
  // has a valid key and count, so only its kind can refuse it.
  struct Case {
    const char* name;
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
    // Only whether there is a reason is compared; its wording is printed when a row fails.
    const std::string why = Refusal(c.record, bounds);
    EXPECT_EQ(!why.empty(), c.refused) << c.name << ": got \"" << why << "\"";
  }
}

TEST(ClampTest, AcceptedTimesAreBroughtWithinTheirBounds) {
  const Bounds bounds{21600000, 3600000, 200, 1000000};
  // 30 ms over the bound is within the slack, so Refusal would accept it and Clamp has to trim it.
  Record r{kSharedBlacklist, 0, "192.0.2.1", "", 21600000 + 30, 0};
  Clamp(r, bounds);
  EXPECT_EQ(r.ms, 21600000);
  // A watch event 30 ms ahead of the reader's clock gets age 0, not a negative one.
  r = {kSharedWatchAdd, 0, "192.0.2.1", "", -30, 2};
  Clamp(r, bounds);
  EXPECT_EQ(r.ms, 0);
}

// A message as a host publishes it, parsed back at a reader.
std::optional<Message> RoundTrip(const Record& pushed, int64_t now, std::string* text) {
  // f holds a view of this local string, but the returned message does not: its views point into
  // *text, so the caller has to keep that string unchanged while using the message.
  const std::string id = "aaaa.7";
  const SignedFields f = FieldsOf(pushed, now, id);
  *text = EncodeMessage(RecordMac(std::string(32, 'k'), "p:", f), f);
  std::string why;
  std::optional<Message> got = ParseMessage(*text, &why);
  EXPECT_TRUE(got) << why;
  return got;
}

TEST(MessageTest, RoundTripMakesTimesRelativeToTheReader) {
  const int64_t now = 1700000000000;
  // Must be the same secret as in RoundTrip, or MacMatches fails.
  const std::string secret(32, 'k');
  std::string text;
  Record pushed{kSharedBlacklist, 0, "192.0.2.9", "", 1800000, 0};
  std::optional<Message> m = RoundTrip(pushed, now, &text);
  ASSERT_TRUE(m);
  // Matches only if every signed field came back from the text as it was written.
  EXPECT_TRUE(MacMatches(secret, "p:", m->fields, m->mac));
  EXPECT_EQ(OriginOf(m->fields.id), "aaaa");
  EXPECT_EQ(m->fields.sent, now);
  // Read 250 ms later at another host: 250 ms less to go.
  Record got = ToRecord(m->fields, now + 250);
  EXPECT_EQ(got.kind, kSharedBlacklist);
  EXPECT_EQ(got.key, "192.0.2.9");
  EXPECT_EQ(got.ms, 1800000 - 250);

  // Pushed with ms 0, so its learn time is now; read 40 ms later, its age is 40.
  Record learned{kSharedSubjectLearned, 0, "", "Win\ta prize", 0, 0};
  // Overwrites text, which ends the use of the earlier message; that is why m is replaced in the
  // same step.
  m = RoundTrip(learned, now, &text);
  ASSERT_TRUE(m);
  EXPECT_TRUE(MacMatches(secret, "p:", m->fields, m->mac));
  got = ToRecord(m->fields, now + 40);
  EXPECT_EQ(got.subject, "Win\ta prize");  // a tab in the subject survives
  EXPECT_EQ(got.ms, 40);

  // The pushed 300000 ms does not travel with a watch event: FieldsOf sends now as its time.
  Record watch{kSharedWatchAdd, kSharedBadSender, "2001:db8:1:2::/64", "", 300000, 0};
  m = RoundTrip(watch, now, &text);
  ASSERT_TRUE(m);
  got = ToRecord(m->fields, now);
  EXPECT_EQ(got.list, kSharedBadSender);
  EXPECT_EQ(got.key, "2001:db8:1:2::/64");
  EXPECT_EQ(got.count, 0);  // one event, counted at the reader's now
}

TEST(MessageTest, ForeignTextIsReported) {
  // Has the full length, so the rows built on it get past the HMAC length check and fail for their
  // own defect.
  const std::string mac(64, 'a');
  std::string why;
  // After the texts with too few fields come, in order, an id without a dot, an unknown kind, a
  // time that is no number, an unknown list, a time too long for 64 bits, and an HMAC one digit
  // short.
  for (const std::string& text : {std::string(), std::string("x"), std::string("o\t1"),
                           std::string("zz\t1\tnot-an-ip\t99999999999999"),  // the old unsigned form
                           mac + "\tnoorigin\t1\t1\t0\t5\t1.2.3.4\t",
                           mac + "\to.1\t1\t42\t0\t5\t1.2.3.4\t",
                           mac + "\to.1\t1\t1\t0\tsoon\t1.2.3.4\t",
                           mac + "\to.1\t1\t2\t7\t1\t1.2.3.4\t",
                           mac + "\to.1\t1\t5\t0\t99999999999999999999999\t\tsubject",
                           mac.substr(1) + "\to.1\t1\t1\t0\t5\t1.2.3.4\t"}) {
    EXPECT_FALSE(ParseMessage(text, &why)) << text;
    // ParseMessage clears why on entry, so a reason found here comes from this text and not from
    // the row before.
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(MessageTest, LearnTimeFarAheadIsRefusedSlightlyAheadIsNow) {
  SignedFields f;
  f.kind = kSharedSubjectLearned;
  f.subject = "Offer";
  // 10 ms ahead of the reader's 1000 is within the slack and counts as learned now.
  f.time = 1010;
  EXPECT_EQ(ToRecord(f, 1000).ms, 0);
  // Far beyond the slack, so ToRecord gives -1. The subject and the count of 0 fit the bounds
  // below, which leaves the learn time as the reason for the refusal.
  f.time = 999999999;
  EXPECT_FALSE(Refusal(ToRecord(f, 1000), Bounds{1, 1, 200, 1}).empty());
}

TEST(StoredMemberTest, PartsComeBackAndOtherFormsAreRefused) {
  const std::string mac(64, 'f');
  StoredParts parts;
  // The tab in the payload shows that the member is taken apart from the right; from the left, "a
  // prize" would be read as the time sent.
  const std::string member = StoredMember("Win\ta prize", 42, "ab.3", mac);
  ASSERT_TRUE(ParseStoredMember(member, &parts));
  EXPECT_EQ(parts.payload, "Win\ta prize");
  EXPECT_EQ(parts.sent, 42);
  EXPECT_EQ(parts.id, "ab.3");
  EXPECT_EQ(parts.mac, mac);
  // A watch count has no payload, so the member begins with a tab and must still parse.
  const std::string watch = StoredMember("", 1, "ab.3", mac);
  ASSERT_TRUE(ParseStoredMember(watch, &parts));
  EXPECT_EQ(parts.payload, "");
  // In order: no signature at all, an HMAC two digits short, a time that is no number, an id
  // without a dot, and a member with only two tabs, where the search for the third fails.
  for (const std::string& bad : {std::string("192.0.2.1"), "192.0.2.1\t1\tab.3\t" + mac.substr(2),
                             "192.0.2.1\tx\tab.3\t" + mac, "192.0.2.1\t1\tab3\t" + mac,
                             "1\tab.3\t" + mac}) {
    EXPECT_FALSE(ParseStoredMember(bad, &parts)) << bad;
  }
}

}  // namespace
}  // namespace vorlyn::velmar
