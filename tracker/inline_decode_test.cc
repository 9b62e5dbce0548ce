/*
 * Checks the decoder by comparing whole output lines with expected ones: tables of rows go through
 * RunCases, while long, binary and random lines are built in loops. Nearly everything calls
 * InlineDecodeAnsi, so the expectations also cover widening and narrowing and need Windows-1252 as
 * the ANSI code page. One test calls InlineDecode to see the text before it is narrowed. The tests
 * share no state and can run in any order.
 */
#include "tracker/inline_decode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vorlyn::tracker {
namespace {

struct Case {
  const char* name;
  std::string line;  // ANSI (Windows-1252)
  std::string want;  // ANSI
};

// EXPECT lets the remaining rows run after a failure, and the streamed name tells which row
// failed.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(InlineDecodeAnsi(c.line), c.want) << c.name;
  }
}

TEST(InlineDecodeTest, DecodesEncodedWords) {
  RunCases({
      {"no encoded word", "Subject: plain text, = and ? too", "Subject: plain text, = and ? too"},
      {"empty", "", ""},
      {"Q utf-8", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=",
       "Gr\xFC\xDF"
       "e aus K\xF6ln"},
      {"B utf-8", "=?utf-8?B?R3LDvMOfZQ==?=",
       "Gr\xFC\xDF"
       "e"},
      {"encoding letter in lower case", "=?utf-8?b?R3LDvMOfZQ==?= =?utf-8?q?_x?=",
       "Gr\xFC\xDF"
       "e x"},
      {"charset in any case", "=?iSo-8859-1?Q?caf=E9?=", "caf\xE9"},
      {"charset alias", "=?latin1?Q?caf=E9?=", "caf\xE9"},
      {"windows-1252 euro", "=?windows-1252?Q?=80?=", "\x80"},
      {"koi8-r to code page with replacement", "=?KOI8-R?B?8NLJ18XU?=", "??????"},
      {"language suffix ignored", "=?utf-8*en?Q?hi?=", "hi"},
      {"B without padding", "=?utf-8?B?YWI?=", "ab"},
      {"empty encoded text",
       "a =?utf-8?Q?"
       "?= b",
       "a  b"},
      {"text around words kept", "Re: =?utf-8?Q?x?= and more", "Re: x and more"},
      {"word inside text", "abc=?utf-8?Q?d?=ef", "abcdef"},
      {"Q keeps a literal equals sign escaped", "=?utf-8?Q?a=3Db?=", "a=b"},
  });
}

// The astral character is a surrogate pair in the wide text, so narrowing must treat both units as
// one character to give a single "?".
TEST(InlineDecodeTest, CharacterOutsideTheCodePageBecomesQuestionMark) {
  RunCases({
      {"snowman in a subject", "Subject: =?UTF-8?B?4piD?= sale", "Subject: ? sale"},
      {"astral character is one ?", "=?utf-8?Q?=F0=9F=98=80!?=", "?!"},
      {"bad UTF-8 bytes", "=?utf-8?Q?a=FFb?=", "a?b"},
  });
}

// The split character works because the bytes C3 and A9 are joined before conversion, and the run
// compares canonical names, so utf-8 and UTF8 count as one charset. Words in different charsets
// are converted apart, yet the gap between them is still dropped.
TEST(InlineDecodeTest, WhiteSpaceBetweenAdjacentWordsIsDropped) {
  RunCases({
      {"space", "=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
      {"folding white space", "=?utf-8?Q?a?=\r\n\t =?utf-8?Q?b?=", "ab"},
      {"different charsets", "=?utf-8?Q?a?= =?iso-8859-1?Q?=E9?=", "a\xE9"},
      {"text between keeps the space", "=?utf-8?Q?a?= x =?utf-8?Q?b?=", "a x b"},
      {"space before the first word kept", "x =?utf-8?Q?a?=", "x a"},
      {"space after a malformed word kept", "=?utf-8?Q?a?= =?utf-8?Q?=G?=", "a =?utf-8?Q?=G?="},
      {"space inside the decoded text kept", "=?utf-8?Q?a_?= =?utf-8?Q?_b?=", "a  b"},
      {"character split across two words", "=?utf-8?Q?caf=C3?= =?UTF8?Q?=A9?=", "caf\xE9"},
      {"base64 split across two words", "=?utf-8?B?w6k=?= =?utf-8?B?w6k=?=", "\xE9\xE9"},
  });
}

// After a failed parse the scan moves on by one character only, so a good word inside a bad one is
// still found, as the last two rows show. YWJjZ fails because its fifth character leaves six bits,
// too few for a byte. In the row with the missing text part, the second "?" is already used up as
// the separator after Q, so no closing "?=" is left.
TEST(InlineDecodeTest, MalformedWordsStayAsWritten) {
  RunCases({
      {"unknown charset", "=?x-no-such-set?Q?abc?=", "=?x-no-such-set?Q?abc?="},
      {"unknown encoding", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
      {"lone equals in Q", "=?utf-8?Q?a=?=", "=?utf-8?Q?a=?="},
      {"equals with one hex digit", "=?utf-8?Q?a=4?=", "=?utf-8?Q?a=4?="},
      {"equals with non-hex", "=?utf-8?Q?=ZZ?=", "=?utf-8?Q?=ZZ?="},
      {"bad base64 character", "=?utf-8?B?YW!i?=", "=?utf-8?B?YW!i?="},
      {"base64 with one spare character", "=?utf-8?B?YWJjZ?=", "=?utf-8?B?YWJjZ?="},
      {"base64 padding in the middle", "=?utf-8?B?YQ==YQ==?=", "=?utf-8?B?YQ==YQ==?="},
      {"base64 padding without full quad", "=?utf-8?B?YWI==?=", "=?utf-8?B?YWI==?="},
      {"unterminated", "=?utf-8?Q?abc", "=?utf-8?Q?abc"},
      {"unterminated after good word", "=?utf-8?Q?a?= =?utf-8?Q?b", "a =?utf-8?Q?b"},
      {"space in encoded text", "=?utf-8?Q?a b?=", "=?utf-8?Q?a b?="},
      {"empty charset", "=??Q?a?=", "=??Q?a?="},
      {"charset with especial", "=?utf/8?Q?a?=", "=?utf/8?Q?a?="},
      {"only language", "=?*en?Q?a?=", "=?*en?Q?a?="},
      {"missing encoded text part", "=?utf-8?Q?=", "=?utf-8?Q?="},
      {"just the opener", "=?", "=?"},
      {"nested opener decodes the inner word", "=?=?utf-8?Q?a?=?=", "=?a?="},
      {"word inside a charset name", "=?utf-8=?utf-8?Q?a?=?Q?b?=", "=?utf-8a?Q?b?="},
  });
}

TEST(InlineDecodeTest, DecodedNulDoesNotCutTheLine) {
  RunCases({
      {"Q", "=?utf-8?Q?a=00b?= tail", "a?b tail"},
      {"B", "=?utf-8?B?AA==?=x", "?x"},
  });
}

TEST(InlineDecodeTest, LongLinesAndBinaryBytes) {
  std::string binary;
  // Starts at 1 because a NUL would come back as "?". In ascending order "=" is followed by ">",
  // so the line holds no opener, but its high bytes still force the full widen and narrow path.
  for (int b = 1; b < 256; ++b) binary.push_back(static_cast<char>(b));
  // Every byte survives the round trip, the five the code page leaves undefined included.
  EXPECT_EQ(InlineDecodeAnsi(binary), binary);

  std::string line = "Subject: ";
  std::string want = line;
  // All 2000 words form one run, so 4000 bytes are collected and converted together, and the
  // spaces between the words vanish.
  for (int i = 0; i < 2000; ++i) {
    line += "=?utf-8?Q?=C3=A9?= ";
    want += "\xE9";
  }
  // The last space is followed by plain text, not by another word, so it stays.
  want += " ";
  const std::string tail(5000, 'x');
  EXPECT_EQ(InlineDecodeAnsi(line + tail), want + tail);

  // Only the final "=" pairs with the "?", which makes the parser start with nothing left to read
  // after the opener.
  const std::string openers(10000, '=');
  EXPECT_EQ(InlineDecodeAnsi(openers + "?"), openers + "?");
}

TEST(InlineDecodeTest, WideFormKeepsCharactersTheCodePageCannotHold) {
  EXPECT_EQ(InlineDecode(u"=?utf-8?B?4piD?= =?KOI8-R?Q?=F0?="), u"\u2603\u041f");
}

TEST(InlineDecodeTest, RandomLinesFromEncodedWordPiecesGiveDefinedResults) {
  // Run under AddressSanitizer this shows no read outside the line whatever the pieces.
  const std::vector<std::string> pieces = {
      "=?", "?=", "?", "=",  "utf-8", "UTF-8", "x-none", "Q",  "b", "?Q?",  "?B?",  "=C3",  "=A9",
      "=4", "_",  " ", "\t", "\r\n",  "YWJj",  "w6k=",   "==", "a", "\xE9", "\x81", "\x01", "*en",
  };
  // A fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 rng(2047);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const int count = static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) line += pieces[rng() % pieces.size()];
    const std::string got = InlineDecodeAnsi(line);
    EXPECT_EQ(got.find('\0'), std::string::npos) << line;
    // Searches the finished line, not the chosen pieces, since "=" and "?" from neighbouring
    // pieces can also form an opener.
    if (line.find("=?") == std::string::npos) {
      ASSERT_EQ(got, line);
    }
  }
}

}  // namespace
}  // namespace vorlyn::tracker
