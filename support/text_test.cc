/*
 * Pins the text helpers to exact results: trimming, case mapping, narrow and wide comparison,
 * bounded copying, error text and date values. Most tests feed literals to one helper and compare
 * what comes back. The code-page test instead uses the slower route through UTF-16 as the
 * reference for the byte-level shortcuts. Two tests need outside state set first: files on disk
 * for FileExists, and the fake clock before NowLocal is read.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/testing/fake_clock.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::support {
namespace {

TEST(TrimStr, RemovesControlAndBlankAtBothEnds) {
  EXPECT_EQ(TrimStr(u"\t  a b \r\n"), u"a b");
  EXPECT_EQ(TrimStr(std::string_view("\x01\x1f x \x20")), "x");
  // Where char is signed, 0xA0 is a negative number, so a plain comparison with ' ' would trim it;
  // the bytes have to be compared as unsigned values.
  EXPECT_EQ(TrimStr(std::string_view("\xA0x\xA0")), "\xA0x\xA0");  // 160 is not blank
  EXPECT_EQ(TrimStr(u"   "), u"");
}

TEST(UpperCaseStr, SimpleMappingKeepsLength) {
  struct Case {
    std::u16string text;
    std::u16string want;
  };
  // U+00FF shows why a fixed offset is not enough: 0xFF - 0x20 is 0xDF, the sharp s, while the
  // right capital is U+0178, outside Latin-1.
  const Case cases[] = {
      {u"abc@Example.com", u"ABC@EXAMPLE.COM"},
      {u"\u00e9\u00ff\u00e0", u"\u00c9\u0178\u00c0"},
      {u"stra\u00dfe", u"STRA\u00dfE"},  // no one-to-two expansion
#ifdef _WIN32
      {u"\u0131", u"\u0131"},  // the system's table turns no other letter into an ASCII one
#else
      {u"\u0131", u"I"},
#endif
      {u"\U00010428", u"\U00010400"},                                // Deseret, outside the BMP
      {std::u16string(1, u'\xD801'), std::u16string(1, u'\xD801')},  // lone surrogate kept
  };
  for (const Case& c : cases) {
    std::u16string got = UpperCaseStr(c.text);
    EXPECT_EQ(got, c.want);
    // Sizes count UTF-16 units, so the Deseret letter has to go from one surrogate pair to
    // another.
    EXPECT_EQ(got.size(), c.text.size());
  }
}

// The shortcuts for plain ASCII give what the code-page round trip gives, for ASCII texts and
// for texts with bytes above 0x7F (which take the round trip).
TEST(AnsiShortcuts, AgreeWithTheCodePageRoundTrip) {
  // The octal \200 is byte 0x80 and ends after three digits; written as \x80, the escape would
  // swallow the following b.
  const std::string_view texts[] = {
      "",         "mail.example.com", "MAIL.Example.LOCAL", "x.localdomain",  "a\200b",
      "caf\xe9",  "\xff.local",        " \t padded \r\n",   "\x01\x1f",      "\xe9.LOCAL",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    const std::u16string wide = Widen(text);
    EXPECT_EQ(UpperCaseAnsi(text), Narrow(UpperCaseStr(wide)));
    EXPECT_EQ(std::string(TrimView(text)), TrimStr(text));
    EXPECT_TRUE(EqualsWide(text, wide));
    EXPECT_FALSE(EqualsWide(text, wide + u"x"));
    // "x.localdomain" contains the suffix but does not end with it, so both sides have to be false
    // there.
    EXPECT_EQ(EndsWithUpper(text, ".LOCAL"), UpperCaseStr(wide).ends_with(u".LOCAL"));
    EXPECT_EQ(StartsWithUpper(text, "MAIL."), UpperCaseStr(wide).starts_with(u"MAIL."));
    // Only "\xe9.LOCAL" begins with this letter, and only after 0xE9 is raised to 0xC9, which
    // folding A to Z alone would miss.
    EXPECT_EQ(StartsWithUpper(text, "\xC9"), UpperCaseStr(wide).starts_with(u"\u00c9"));
  }
  // Eight bytes at a time, and the rest one by one: a high byte anywhere counts.
  for (size_t at = 0; at < 19; ++at) {
    // 19 is two blocks of eight plus three: positions 0 to 15 fall in the blocks, 16 to 18 in the
    // tail.
    std::string text(19, 'a');
    text[at] = '\xA0';
    EXPECT_FALSE(IsAscii(text)) << at;
  }
  EXPECT_TRUE(IsAscii("plain text\x7f"));
  EXPECT_FALSE(IsAscii("caf\xe9"));
  EXPECT_FALSE(EqualsWide("abc", u"abd"));
  EXPECT_TRUE(EqualsWide("caf\xe9", u"caf\u00e9"));
}

TEST(IntToStrDec, Values) {
  EXPECT_EQ(IntToStrDec(0), u"0");
  EXPECT_EQ(IntToStrDec(-42), u"-42");
  // The magnitude 2147483648 does not fit in int32_t, so negating the number before formatting
  // would overflow.
  EXPECT_EQ(IntToStrDec(INT32_MIN), u"-2147483648");
}

TEST(StrToBuffer, NeverWritesPastSize) {
  struct Case {
    size_t text_size;
    size_t buffer_size;
    size_t want_length;
  };
  const Case cases[] = {
      {2000, 1024, 1023}, {10, 1024, 10}, {0, 8, 0}, {5, 1, 0}, {1023, 1024, 1023}};
  for (const Case& c : cases) {
    // Eight guard bytes follow the usable part; one that is no longer '#' shows a write past the
    // given size.
    std::vector<char> buffer(c.buffer_size + 8, '#');
    StrToBuffer(std::string(c.text_size, 'a'), buffer.data(), c.buffer_size);
    EXPECT_EQ(strlen(buffer.data()), c.want_length);
    for (size_t i = c.buffer_size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#');
  }
  // With size 0 there is no room even for the terminator, so nothing may be written.
  char untouched = '#';
  StrToBuffer("abc", &untouched, 0);
  EXPECT_EQ(untouched, '#');
}

TEST(SingleLine, LineBreaksAndNulBecomeBlanks) {
  using namespace std::string_literals;
  EXPECT_EQ(SingleLine("<a@b>\r\n250 OK"), "<a@b>  250 OK");
  // The s suffix keeps the NUL inside the string; a plain literal converted to a string would end
  // after "a".
  EXPECT_EQ(SingleLine("a\0b\nc"s), "a b c");
  EXPECT_EQ(SingleLine("tab\tand \xE9 stay"), "tab\tand \xE9 stay");
}

TEST(FileExists, FilesNotDirectories) {
  testing::WorkDir dir;
  dir.Write("plain", "x");
  dir.MakeDir("folder");
  EXPECT_TRUE(FileExists("plain"));
  EXPECT_FALSE(FileExists("folder"));
  EXPECT_FALSE(FileExists("missing"));
  EXPECT_FALSE(FileExists(""));
}

TEST(SysErrorText, TrailingPeriodsAndBlanksRemoved) {
  std::u16string text = SysErrorText(ENOENT);
  // Must stop the test here, because back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), u'.');
  EXPECT_GT(text.back(), u' ');
}

TEST(LocalTime, NowLocalAndUnixSeconds) {
  struct Case {
    // The third number is the day of the week with Sunday as 0, ahead of the day of the month: 30
    // December 1899 was a Saturday, hence 6.
    LocalTime time;
    double want_days;
    int64_t want_unix;
  };
  const Case cases[] = {
      {{1899, 12, 6, 30, 0, 0, 0, 0}, 0.0, -2209161600},
      {{1970, 1, 4, 1, 0, 0, 1, 0}, 25569.0 + 1.0 / 86400, 1},
      {{2026, 12, 1, 14, 12, 30, 15, 500}, 46370 + 45015.5 / 86400, 1797251415},
      {{1969, 12, 3, 31, 23, 59, 59, 500}, 25568.0 + 86399.5 / 86400, 0},  // cut toward zero
  };
  for (const Case& c : cases) {
    testing::FakeClock::SetLocalTime(c.time);
    double now = NowLocal();
    // 1e-9 of a day is about 0.09 ms, tight enough to check the milliseconds too.
    EXPECT_NEAR(now, c.want_days, 1e-9);
    EXPECT_EQ(DateTimeToUnix(now), c.want_unix);
  }
}

TEST(LowerAscii, FoldsOnlyTheLettersAToZ) {
  // '@' and '[' sit directly beside 'A' and 'Z' in ASCII, so a range that is off by one would
  // change them.
  EXPECT_EQ(LowerAscii("Mail.EXAMPLE.org@[192.0.2.1]"), "mail.example.org@[192.0.2.1]");
  EXPECT_EQ(LowerAscii("X-Tag\xC9\xE9Z"), "x-tag\xC9\xE9z");  // bytes above 0x7F untouched
  std::string text = "AbC";
  LowerAsciiInPlace(text);
  EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace vorlyn::support
