/*
 * Checks the Windows-1252 conversions against known pairs, against characters the code page cannot
 * hold, and over the whole byte range in both directions.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace vorlyn::platform {
namespace {

TEST(Codepage, Windows1252BothWays) {
  struct Case {
    std::string ansi;
    std::u16string wide;
  };
  const Case cases[] = {
      {"plain ascii", u"plain ascii"},
      {"\x80", u"\u20ac"},                                          // euro sign
      {"\x9f", u"\u0178"},                                          // Y with diaeresis
      {"\x81\x8d\x8f\x90\x9d", u"\u0081\u008d\u008f\u0090\u009d"},  // undefined bytes
      {"\xe9\xff", u"\u00e9\u00ff"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToWide(c.ansi), c.wide);
    EXPECT_EQ(WideToAnsi(c.wide), c.ansi);
  }
}

TEST(Codepage, UnmappableBecomesQuestionMarkOneForOne) {
  EXPECT_EQ(WideToAnsi(u"a\u4e2db"), "a?b");
  EXPECT_EQ(WideToAnsi(u"\U0001F600"), "?");  // a surrogate pair is one character
  // A trail unit with no lead before it is not a pair and becomes one '?' by itself.
  EXPECT_EQ(WideToAnsi(std::u16string(1, u'\xDC00')), "?");
  EXPECT_EQ(WideToAnsi(u"\u0080"), "?");  // C1 control that the code page maps elsewhere
}

TEST(Codepage, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = AnsiToWide(all);
  ASSERT_EQ(wide.size(), 256u);
  // Holds only if no two bytes share a UTF-16 unit, as a shared unit could give back just one of
  // them.
  EXPECT_EQ(WideToAnsi(wide), all);
}

}  // namespace
}  // namespace vorlyn::platform
