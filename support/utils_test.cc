/*
 * Checks the hash, the split helpers, the IPv4 parser, the private-address test and the tick
 * clock, mostly through tables. The mode flag and the clock pointer belong to the whole process
 * and outlive a test, so tests that depend on them call StartUtils themselves. For the flag the
 * order matters: the work folder and the marker have to be in place before that call.
 */
#include "support/utils.h"

#include <gtest/gtest.h>

#include "tests/testing/fake_clock.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::support {
namespace {

TEST(StrHash, KnownValues) {
  struct Case {
    std::u16string text;
    uint32_t want;
  };
  // In the row of twenty x, the rotation repeats after 16 steps and the first sixteen terms cancel
  // out. What remains is the hash of four: 120 XOR 480 XOR 1920 XOR 7680 = 6168.
  const Case cases[] = {
      {u"", 0},
      {u"abc", 2043},
      {u"ab", 486},
      {u"1.2.3.4", 234044},
      {std::u16string(20, u'x'), 6168},  // bits leaving at the top come back at the bottom
      {u"192.168.100.200", 3463997523u},
  };
  for (const Case& c : cases) EXPECT_EQ(StrHash(c.text), c.want) << c.text.size();
}

TEST(SplitHelpers, BeforeAfterFirstTrim) {
  EXPECT_EQ(StrBefore(u"a@b@c", u"@"), u"a");
  EXPECT_EQ(StrAfter(u"a@b@c", u"@"), u"b@c");
  EXPECT_EQ(StrBefore(u"abc", u"@"), u"abc");
  EXPECT_EQ(StrAfter(u"abc", u"@"), u"abc");

  std::u16string text = u"key: value: more", head;
  SplitFirst(text, u":", head);
  EXPECT_EQ(head, u"key");
  // SplitFirst leaves the blank after the delimiter in place; SplitTrim below removes it.
  EXPECT_EQ(text, u" value: more");
  text = u" one , two ";
  SplitTrim(text, u",", head);
  EXPECT_EQ(head, u"one");
  EXPECT_EQ(text, u"two");
  text = u"no delimiter";
  SplitFirst(text, u",", head);
  EXPECT_EQ(head, u"no delimiter");
  EXPECT_EQ(text, u"");
}

TEST(SplitToArray, Pieces) {
  struct Case {
    std::u16string text;
    std::u16string delimiter;
    TStringArray want;
  };
  // In "a\r\nb\r\n" the final line break is never split on: trimming the rest after the first
  // split already reduces it to "b".
  const Case cases[] = {
      {u"", u",", {u""}},
      {u"a, b,,c", u",", {u"a", u"b", u"", u"c"}},
      {u"a\r\nb\r\n", u"\r\n", {u"a", u"b"}},
      {u"single", u",", {u"single"}},
      // The rest is trimmed after every split, so a trailing delimiter adds no piece.
      {u"a,", u",", {u"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitToArray(c.text, c.delimiter), c.want) << "text";
}

TEST(ParseIPv4, Table) {
  struct Case {
    std::u16string text;
    bool ok;
    uint32_t want;
  };
  // "1.2.3" fails because the fourth piece is empty, and "::1" because, having no period, it is
  // tried whole as the first number. In "0.0.0.-1" the -1 becomes 0xFFFFFFFF when converted to
  // unsigned and is added to 0.
  const Case cases[] = {
      {u"10.1.2.3", true, 0x0A010203},
      {u"1.2.3", false, 0},
      {u"1.2.3.4.5", true, 0x01020304},
      {u" 1 . 2 . 3 . 4 ", true, 0x01020304},
      {u"$A.x1.0x2.0X3", true, 0x0A010203},
      {u"1.2..4", false, 0},
      {u"a.b.c.d", false, 0},
      {u"::1", false, 0},
      {u"1.2.3.256", true, 0x01020400},  // parts are not limited to 0..255
      {u"0.0.0.-1", true, 0xFFFFFFFF},
      {u"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t got = 0;
    EXPECT_EQ(ParseIPv4(c.text, &got), c.ok);
    // A failed parse stores nothing in got, so there is no value to compare.
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

struct PrivateCase {
  const char16_t* text;
  bool want;
};

const PrivateCase kPrivateCases[] = {
    {u"192.168.1.1", true},
    {u"10.0.0.1", true},
    {u"0.1.2.3", true},
    {u"0.0.0.0", true},
    {u"127.0.0.1", true},
    {u"169.254.9.9", true},
    {u"172.16.0.1", true},
    {u"172.31.255.255", true},
    {u"172.32.0.1", false},
    {u"192.0.0.7", true},
    {u"192.0.2.1", true},
    {u"198.18.0.1", true},
    {u"198.19.255.255", true},
    {u"198.20.0.1", false},
    {u"198.51.100.5", true},
    {u"203.0.113.9", true},
    {u"abc", true},
    {u"2001:db8::1", true},
    {u"8.8.8.8", false},
    {u"192.169.0.1", false},
    {u"100.64.0.1", false},
    {u"224.0.0.1", false},
    {u"255.255.255.255", false},
};

TEST(IsPrivateAddress, WithoutMarkerFile) {
  testing::WorkDir dir;
  // Looks for the marker again in the new folder, which clears a flag that an earlier test may
  // have left set.
  StartUtils();
  for (const PrivateCase& c : kPrivateCases) {
    EXPECT_EQ(IsPrivateAddress(c.text), c.want)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  }
  EXPECT_FALSE(IsPrivateAddress(u"176.16.0.5"));
}

TEST(IsPrivateAddress, MarkerFileCountsOnlyAtStart) {
  testing::WorkDir dir;
  dir.Write("vorlyn.exception", "");
  StartUtils();
  EXPECT_TRUE(ExceptionMode());
  EXPECT_TRUE(IsPrivateAddress(u"176.16.0.5"));
  EXPECT_FALSE(IsPrivateAddress(u"176.16.1.5"));
  EXPECT_FALSE(IsPrivateAddress(u"8.8.8.8"));
  dir.MakeDir("sub");
  {
    testing::WorkDir other;
    other.MakeDir("vorlyn.exception");  // a folder of that name does not count
    // StartUtils stores the result either way, so a second run can also turn the mode off.
    StartUtils();
    EXPECT_FALSE(ExceptionMode());
    EXPECT_FALSE(IsPrivateAddress(u"176.16.0.5"));
  }
}

TEST(TickClock, ExportedClockDrivesUtils) {
  StartUtils();
  testing::FakeClock::SetTicks(123456789);
  EXPECT_EQ(GetTickCount64(), 123456789u);
  // The bound function is called for each reading, so moving the clock needs no new StartUtils.
  testing::FakeClock::Advance(1);
  EXPECT_EQ(GetTickCount64(), 123456790u);
}

}  // namespace
}  // namespace vorlyn::support
