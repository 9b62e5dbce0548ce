/*
 * Checks the matcher against a plain one-by-one search on random texts, then with tables of cases
 * for high bytes, learned signatures, lifetimes and killing. Time is passed to Matches as plain
 * numbers, so no fake clock is needed. A lifetime of 0 keeps learned signatures alive, which lets
 * the tests about text alone ignore age.
 */
#include "lists/signature_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorlyn::lists {
namespace {

constexpr uint64_t kDay = 86400000;

// The views need the caller's strings only during the constructor call, as it copies the bytes it
// keeps. The matcher can be neither copied nor moved; returning it works because it is built
// directly in the caller's object.
SignatureMatcher Make(const std::vector<std::string>& texts, const std::vector<uint64_t>& stamps) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  return SignatureMatcher(views, stamps);
}

// The rule one signature at a time: learned or short, the whole subject; else anywhere in it.
bool NaiveMatch(const std::vector<std::string>& texts, const std::vector<uint64_t>& stamps,
                std::string_view subject) {
  // Age and dead stamps play no part here, so the comparison holds only for a lifetime of 0 with
  // nothing killed.
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    const bool whole = t.size() < SignatureMatcher::kSubstringMinLength ||
                       stamps[i] != SignatureMatcher::kPermanent;
    if (whole ? subject == t : subject.find(t) != subject.npos) return true;
  }
  return false;
}

// Signatures and subjects over a three-letter alphabet share prefixes, suffixes and overlaps
// everywhere: every failure-link path of the automaton is taken. About a third are learned.
TEST(SignatureMatcherTest, AgreesWithTheOneByOneRuleOnRandomTexts) {
  // The fixed seed gives the same texts on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 random(7);
  auto text = [&](size_t min, size_t max) {
    std::string t(std::uniform_int_distribution<size_t>(min, max)(random), 'a');
    for (char& c : t) c = static_cast<char>('a' + random() % 3);
    return t;
  };
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> texts;
    std::vector<uint64_t> stamps;
    for (int i = 0; i < 40; ++i) {
      // Lengths from 1 to 9 fall on both sides of the 5 characters where substring matching
      // starts.
      texts.push_back(text(1, 9));
      stamps.push_back(random() % 3 == 0 ? 1 : SignatureMatcher::kPermanent);
    }
    const SignatureMatcher matcher = Make(texts, stamps);
    for (int i = 0; i < 200; ++i) {
      // Now and then a signature itself, so that whole matches are met too.
      const std::string subject = i % 4 == 0 ? texts[random() % texts.size()] : text(0, 30);
      ASSERT_EQ(matcher.Matches(subject, 0, 0), NaiveMatch(texts, stamps, subject))
          << "round " << round << " subject " << subject;
    }
  }
}

TEST(SignatureMatcherTest, BytesAboveAsciiAndSharedEnds) {
  const std::vector<std::string> texts = {"Caf\xE9 offer", "offer", "\xFF\xFE\xFD\xFC\xFB", "ab"};
  const SignatureMatcher m =
      Make(texts, std::vector<uint64_t>(texts.size(), SignatureMatcher::kPermanent));
  struct Case {
    const char* subject;
    bool want;
  };
  // "offer" is also the end of the first text, so the first subject meets both at one node. Bytes
  // such as 0xFF are negative where char is signed; the matcher's cast keeps them valid indexes
  // into the root table. "ab" is too short to match inside "abc".
  const Case cases[] = {
      {"Big Caf\xE9 offer", true},  {"an offer!", true},      {"offe", false},
      {"x\xFF\xFE\xFD\xFC\xFBx", true}, {"\xFF\xFE\xFD\xFC", false}, {"ab", true},
      {"abc", false},               {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Matches(c.subject, 0, 0), c.want) << c.subject;
}

// A learned signature is a subject seen whole: it matches that subject only, whatever its
// length; an administrator's of five characters or more matches anywhere.
TEST(SignatureMatcherTest, LearnedSignaturesMatchOnlyTheWholeSubject) {
  constexpr uint64_t kLearned = 1;
  // "ation" has 5 characters, so only its learned stamp keeps it from matching inside
  // "Confirmation". "Sale" is listed twice, learned and permanent, and the two share one entry of
  // the hash table.
  const std::vector<std::string> texts = {"ation", "Cheap watches", "reservation", "Sale",
                                          "Sale"};
  const SignatureMatcher m = Make(texts, {kLearned, kLearned, SignatureMatcher::kPermanent,
                                          kLearned, SignatureMatcher::kPermanent});
  struct Case {
    const char* name;
    const char* subject;
    bool want;
  };
  const Case cases[] = {
      {"learned, the whole subject", "ation", true},
      {"learned, inside an innocent subject", "Confirmation of your nation", false},
      {"learned, at the start", "ation report", false},
      {"learned, longer, whole", "Cheap watches", true},
      {"learned, longer, inside", "Cheap watches today", false},
      {"learned, other case", "cheap watches", false},
      {"learned, with a blank after", "Cheap watches ", false},
      {"administrator's, inside", "Confirmation of your reservation", true},
      {"administrator's, whole", "reservation", true},
      {"short, learned and the administrator's, whole", "Sale", true},
      {"short, inside", "Big Sale", false},
      {"none", "Minutes of the meeting", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Matches(c.subject, 0, 0), c.want) << c.name;
}

TEST(SignatureMatcherTest, StampsDecideWhichSignaturesLive) {
  // The same text twice: one learned at day 0, one killed; a permanent one; a short learned one.
  const std::vector<std::string> texts = {"Cheap watches", "Cheap watches", "Pills", "Sale"};
  // "Sale" is learned at day 2: at day 8 it is 6 days old and lives, at day 9 its age equals the 7
  // days and it is expired.
  SignatureMatcher m = Make(texts, {0 * kDay + 1, 0 * kDay + 1, SignatureMatcher::kPermanent,
                                    2 * kDay + 1});
  struct Case {
    const char* name;
    const char* subject;
    uint64_t now;
    uint64_t ttl;
    bool want;
  };
  const Case cases[] = {
      {"learned, young", "Cheap watches", kDay, 7 * kDay, true},
      {"learned, young, inside another subject", "Cheap watches here", kDay, 7 * kDay, false},
      {"learned, one ms short of its lifetime", "Cheap watches", 7 * kDay - 1, 7 * kDay, true},
      {"learned, at its lifetime", "Cheap watches", 7 * kDay, 7 * kDay, false},
      {"learned, lifetime 0 is for ever", "Cheap watches", 900 * kDay, 0, true},
      {"permanent never expires", "Blue Pills", 900 * kDay, 7 * kDay, true},
      {"short learned, young", "Sale", 8 * kDay, 7 * kDay, true},
      {"short learned, old", "Sale", 9 * kDay, 7 * kDay, false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Matches(c.subject, c.now, c.ttl), c.want) << c.name;
  // Ids 0 and 1 hang in one chain, so the text matches until both are dead.
  m.Kill(0);
  EXPECT_TRUE(m.Matches("Cheap watches", kDay, 7 * kDay)) << "the twin still lives";
  m.Kill(1);
  EXPECT_FALSE(m.Matches("Cheap watches", kDay, 0)) << "both killed";
  // Kill overwrites a permanent stamp as well; the text stays in the automaton, but its node has
  // no live signature left.
  m.Kill(2);
  EXPECT_FALSE(m.Matches("Blue Pills", kDay, 0));
}

TEST(SignatureMatcherTest, EmptySetMatchesNothing) {
  // With no texts the automaton is the root alone and the hash table is empty; the empty subject
  // passes the length test and finds nothing there.
  const SignatureMatcher m = Make({}, {});
  EXPECT_FALSE(m.Matches("anything at all", 0, 0));
  EXPECT_FALSE(m.Matches("", 0, 0));
}

}  // namespace
}  // namespace vorlyn::lists
