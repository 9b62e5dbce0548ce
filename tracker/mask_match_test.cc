/*
 * Checks the matcher in two ways: tables of hand-written rows for wildcards, sets and unreadable
 * masks, and random masks whose result must equal that of ReferenceMatch, a slower matcher that
 * shares no code with the real one. A further test uses the comparison counter to hold the matcher
 * to its promised bound on a mask built to cause heavy backtracking. The tests share no state.
 */
#include "tracker/mask_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorlyn::tracker {
namespace {

struct Case {
  const char* name;
  std::u16string text;
  std::u16string mask;
  bool want;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesMask(c.text, c.mask), c.want) << c.name;
  }
}

// In the repeated suffix row, the first "abc" uses up the mask with text left over, so the star is
// retried from positions 1, 2 and 3, and the last try reaches both ends together. For an empty
// text the scan loop never runs; only trailing stars are skipped, which is why "*" matches and
// "*?" does not.
TEST(MatchesMaskTest, Wildcards) {
  RunCases({
      {"letters in either case", u"abc", u"A?C", true},
      {"mask shorter than text", u"abc", u"ab", false},
      {"text shorter than mask", u"ab", u"abc", false},
      {"trailing star", u"abc", u"a*", true},
      {"star matches empty run", u"ac", u"a*c", true},
      {"lone star, empty text", u"", u"*", true},
      {"empty mask, empty text", u"", u"", true},
      {"empty mask, some text", u"a", u"", false},
      {"question needs a character", u"", u"?", false},
      {"star then question needs one", u"", u"*?", false},
      {"address pattern", u"JOE@EXAMPLE.COM", u"*@example.com", true},
      {"address pattern, other domain", u"joe@example.org", u"*@EXAMPLE.COM", false},
      {"star must backtrack", u"aXbXbXc", u"a*b*c", true},
      {"last segment must reach the end", u"abcabd", u"*abc", false},
      {"star before repeated suffix", u"abcabc", u"*abc", true},
      {"consecutive stars", u"abc", u"a**c", true},
      {"non-ASCII letters are not folded", u"\u00e9", u"\u00c9", false},
      {"non-ASCII exact", u"caf\u00e9", u"caf\u00e9", true},
      {"wide characters match themselves", u"\u20ac5", u"\u20ac?", true},
      {"closing bracket outside a set is literal", u"a]", u"a]", true},
  });
}

// Case is ignored by testing a letter in both its forms, so B falls within a-c through b. A
// reversed range such as c-a is readable but can hold no character. Characters above 255 fail the
// membership test before negation is applied, so a negated set accepts them.
TEST(MatchesMaskTest, Sets) {
  RunCases({
      {"negated set excludes", u"abc", u"a[!b]c", false},
      {"negated set admits", u"axc", u"a[!b]c", true},
      {"range", u"abc", u"a[a-c]c", true},
      {"outside range", u"adc", u"a[a-c]c", false},
      {"range ignores case", u"aBc", u"a[a-c]c", true},
      {"upper range ignores case", u"abc", u"a[A-C]c", true},
      {"singles and ranges", u"7", u"[x0-9y]", true},
      {"singles", u"y", u"[x0-9y]", true},
      {"miss", u"z", u"[x0-9y]", false},
      {"dash at end is literal", u"-", u"[a-]", true},
      {"bang later in a set is literal", u"!", u"[a!]", true},
      {"open bracket in a set", u"[", u"[[]", true},
      {"star in a set is literal", u"*", u"[*]", true},
      {"star in a set does not match runs", u"ab", u"[*]", false},
      {"set takes one character", u"ab", u"[ab]", false},
      {"reversed range holds nothing", u"b", u"[c-a]", false},
      {"code above 255 never in a set", u"\u20ac", u"[\u20ac]", false},
      {"code above 255 never in a range", u"\u0101", u"[\u0100-\u0102]", false},
      {"code above 255 is outside a negated set", u"\u20ac", u"[!a]", true},
      {"Latin-1 in a set", u"\u00e9", u"[\u00e0-\u00ff]", true},
      {"star around set", u"mail9@x", u"*[0-9]@*", true},
  });
}

TEST(MatchesMaskTest, UnreadableMasksMatchNothing) {
  // One more than kMaxMaskStars. Any readable mask made only of stars would match every text, so a
  // false result here can come only from the limit.
  const std::u16string thirty_one_stars(31, u'*');
  RunCases({
      {"unclosed set", u"a", u"[a", false},
      {"unclosed set after text", u"ab[", u"ab[", false},
      {"lone open bracket", u"[", u"[", false},
      {"empty set", u"a]", u"[]", false},
      {"empty negated set", u"a", u"[!]", false},
      {"negated set never closed", u"a", u"[!", false},
      {"dash first in set", u"-", u"[-a]", false},
      {"dash first in negated set", u"-", u"[!-a]", false},
      {"31 stars", u"abc", thirty_one_stars, false},
      {"31 stars with text between", u"abc",
       u"a" + std::u16string(15, u'*') + u"b" + std::u16string(16, u'*'), false},
      {"30 stars are still read", u"abc", std::u16string(30, u'*'), true},
      {"stars in sets are not counted", u"a*x*", u"*a[*]" + std::u16string(29, u'*') + u"[*]",
       true},
  });
}

// The mask has 61 elements, so the bound is 256 * 62 = 15872 comparisons. The text has no "b", so
// the first call has to exhaust every retry of the last star.
TEST(MatchesMaskTest, StaysPolynomialOnThirtyStarsAgainstLongText) {
  // Thirty stars between single letters that never complete: a matcher that retries every
  // star from every position would need on the order of C(255, 30) steps.
  std::u16string mask;
  for (int i = 0; i < 30; ++i) mask += u"*a";
  mask += u"b";
  const std::u16string text(255, u'a');
  size_t comparisons = 0;
  EXPECT_FALSE(MatchesMask(text, mask, &comparisons));
  EXPECT_LE(comparisons, (text.size() + 1) * (mask.size() + 1));

  // With "?" at the end the mask needs just 31 characters and the stars can take the rest. The
  // counter is overwritten by each call, not added to, so it needs no reset.
  mask.back() = u'?';
  EXPECT_TRUE(MatchesMask(text, mask, &comparisons));
  EXPECT_LE(comparisons, (text.size() + 1) * (mask.size() + 1));
}

// Whole-text matching by dynamic programming over (mask element, text position): slow but
// plainly right, for masks built from the elements below.
struct Element {
  std::u16string written;
  bool star;
  // Null for a star, which ReferenceMatch handles before it would call this.
  bool (*accepts)(char16_t);
};

bool ReferenceMatch(const std::vector<Element>& mask, std::u16string_view text) {
  // ok[p][t] tells whether the mask from element p on matches the text from position t on. The
  // extra row and column stand for a used-up mask and a used-up text.
  std::vector<std::vector<bool>> ok(mask.size() + 1, std::vector<bool>(text.size() + 1));
  ok[mask.size()][text.size()] = true;
  // Both loops run backwards because a cell reads only cells with a larger p or t. The test with
  // p-- lets an unsigned index reach 0 without wrapping.
  for (size_t p = mask.size(); p-- > 0;) {
    for (size_t t = text.size() + 1; t-- > 0;) {
      if (mask[p].star) {
        // The star either ends here, leaving the text to the next element, or takes one character
        // and stays in force.
        ok[p][t] = ok[p + 1][t] || (t < text.size() && ok[p][t + 1]);
      } else {
        // The length test must come first, as t can equal text.size(), where there is no character
        // to read and no column t + 1.
        ok[p][t] = t < text.size() && mask[p].accepts(text[t]) && ok[p + 1][t + 1];
      }
    }
  }
  return ok[0][0];
}

TEST(MatchesMaskTest, AgreesWithDynamicProgrammingOnRandomMasks) {
  // Each accepts function spells out both letter cases by hand, so a folding mistake in the
  // matcher cannot hide in the reference as well.
  const std::vector<Element> elements = {
      {u"*", true, nullptr},
      {u"?", false, [](char16_t) { return true; }},
      {u"a", false, [](char16_t c) { return c == u'a' || c == u'A'; }},
      {u"B", false, [](char16_t c) { return c == u'b' || c == u'B'; }},
      {u"-", false, [](char16_t c) { return c == u'-'; }},
      {u"[ab]", false, [](char16_t c) { return c == u'a' || c == u'b' || c == u'A' || c == u'B'; }},
      {u"[!a]", false, [](char16_t c) { return c != u'a' && c != u'A'; }},
      {u"[a-b-]", false,
       [](char16_t c) { return c == u'a' || c == u'b' || c == u'A' || c == u'B' || c == u'-'; }},
  };
  const std::u16string alphabet = u"aAbB-!\u00e9";
  std::mt19937 rng(2047);
  for (int round = 0; round < 20000; ++round) {
    std::vector<Element> mask;
    std::u16string written;
    // At most 7 elements, each readable by itself, keep every mask readable and far below the star
    // limit. ReferenceMatch depends on this, since it has no notion of an unreadable mask.
    const int mask_len = static_cast<int>(rng() % 8);
    for (int i = 0; i < mask_len; ++i) {
      mask.push_back(elements[rng() % elements.size()]);
      written += mask.back().written;
    }
    std::u16string text;
    const int text_len = static_cast<int>(rng() % 9);
    for (int i = 0; i < text_len; ++i) text += alphabet[rng() % alphabet.size()];
    // ASSERT stops at the first disagreement. The mask is pure ASCII, so narrowing it for the
    // message loses nothing.
    ASSERT_EQ(MatchesMask(text, written), ReferenceMatch(mask, text))
        << "mask " << std::string(written.begin(), written.end()) << " text length " << text_len;
  }
}

}  // namespace
}  // namespace vorlyn::tracker
