/*
 * Runs the built-in mask test directly, so the results do not depend on an add-on being present.
 */
#include "settings/mask_match.h"

#include <gtest/gtest.h>

namespace vorlyn::settings {
namespace {

TEST(FallbackMaskMatch, Table) {
  struct Case {
    const char16_t* text;
    const char16_t* mask;
    bool want;
  };
  // "A*C" fails even for "ABC", because a "*" in the middle is refused. "user.example.com" fails
  // for want of an "@" to jump to. An empty mask matches an empty text and nothing longer, and the
  // last row shows that case folding covers accented letters.
  const Case cases[] = {
      {u"AB", u"ABC", false},
      {u"AB", u"AB*", true},
      {u"AB", u"AB??", true},
      {u"ABC", u"A*C", false},
      {u"AC", u"A*C", false},
      {u"", u"A*C", false},
      {u"", u"*", true},
      {u"anything@x.org", u"*", true},
      {u"abc", u"ABC", true},
      {u"abd", u"a?d", true},
      {u"abcd", u"abc", false},
      {u"user@example.com", u"*@EXAMPLE.COM", true},
      {u"user@example.com", u"*@example.org", false},
      {u"user.example.com", u"*@example.com", false},
      {u"a@b@example.com", u"*@example.com", false},  // jumps to the first "@"
      {u"", u"", true},
      {u"x", u"", false},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FallbackMaskMatch(c.text, c.mask), c.want)
        << std::u16string(c.text).size() << " chars vs mask of " << std::u16string(c.mask).size();
  }
}

}  // namespace
}  // namespace vorlyn::settings
