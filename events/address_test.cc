/*
 * Table-driven tests of the address text operations, giving for each input the exact verdict or
 * text expected. Where an operation has both a UTF-16 and an ANSI form, most tables hold UTF-16
 * text and run it a second time through Narrow, so one row covers both overloads. Plain ASCII rows
 * exercise the char code directly, while texts with other characters exercise the detour through
 * UTF-16. Several rows record how odd input is treated, not what SMTP would allow.
 */
#include "events/address.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/text.h"

namespace vorlyn::events {

// Lets gtest print the number of a PathClass when a comparison fails. It stands outside the
// unnamed namespace because gtest finds it by argument-dependent lookup in the namespace of
// PathClass.
void PrintTo(PathClass value, std::ostream* out) {
  *out << "PathClass " << static_cast<int>(value);
}

namespace {

using support::Narrow;

// The verb test looks at characters 6 to 8, counted from 0: in "MAIL From:" these are "rom", which
// makes the result kSuspicious unless a later rule returns kBad. Everything after the first colon
// is then judged, parameters included, which is why "<a@b> X=a..b" is kBad. A quote ends the
// examination before the double-dot rule. Without a colon the whole line is the path, so "MAIL
// FROM <a@b>" fails as unbracketed text with a blank.
TEST(ClassifyPath, CommandLines) {
  struct Case {
    const char* name;
    std::u16string line;
    PathClass want;
  };
  const Case cases[] = {
      {"plain", u"MAIL FROM:<user@host>", PathClass::kAcceptable},
      {"mixed case verb", u"MAIL From:<user@host>", PathClass::kSuspicious},
      {"lower-case from", u"mail from:<user@host>", PathClass::kSuspicious},
      {"blank after colon", u"MAIL FROM: <user@host>", PathClass::kBad},
      {"null path", u"MAIL FROM:<>", PathClass::kAcceptable},
      {"null path mixed case", u"MAIL From:<>", PathClass::kSuspicious},
      {"no brackets", u"MAIL FROM:user@host", PathClass::kSuspicious},
      {"no brackets with blank", u"MAIL FROM:user@host SIZE=1", PathClass::kBad},
      {"no closing bracket", u"MAIL FROM:<user@host", PathClass::kBad},
      {"leading dot", u"MAIL FROM:<.user@host>", PathClass::kBad},
      {"leading colon", u"MAIL FROM:<:x>", PathClass::kBad},
      {"double dot", u"MAIL FROM:<first..last@host>", PathClass::kBad},
      {"double dot quoted", u"MAIL FROM:<\"first..last\"@host>", PathClass::kAcceptable},
      {"double dot in parameter", u"MAIL FROM:<a@b> X=a..b", PathClass::kBad},
      {"parameters", u"MAIL FROM:<a@b> SIZE=100 BODY=8BITMIME", PathClass::kAcceptable},
      {"no colon", u"MAIL FROM <a@b>", PathClass::kBad},
      {"path of one character", u"MAIL FROM:<", PathClass::kBad},
      {"empty path", u"MAIL FROM:", PathClass::kBad},
      {"two characters", u"MAIL FROM:ab", PathClass::kAcceptable},
      {"no colon, no blank", u"MAIL", PathClass::kSuspicious},
      {"empty line", u"", PathClass::kBad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyPath(c.line, true), c.want) << c.name;
    EXPECT_EQ(ClassifyPath(Narrow(c.line), true), c.want) << c.name << " (ANSI)";
    // CR and LF are neither blanks nor brackets, except that they lengthen a short path.
    if (c.line.size() > 12) {
      // The prefix up to the colon takes ten characters, so a line longer than 12 has a path of at
      // least three and is already past the length rules. The shorter "MAIL FROM:ab" would change
      // from kAcceptable to kSuspicious, as its path grows from two characters to four.
      EXPECT_EQ(ClassifyPath(c.line + u"\r\n", true), c.want) << c.name << " with line end";
    }
  }
}

// The three paths have one, three and two characters. Fewer than two is kBad at once, exactly two
// returns before the bracket rules, and three or more goes through them.
TEST(ClassifyPath, LineEndCountsInLengthTests) {
  EXPECT_EQ(ClassifyPath(u"MAIL FROM:<", true), PathClass::kBad);
  // "<\r\n" holds no '>'.
  EXPECT_EQ(ClassifyPath(u"MAIL FROM:<\r\n", true), PathClass::kBad);
  // Two characters after the colon pass unexamined.
  EXPECT_EQ(ClassifyPath(u"MAIL FROM:\r\n", true), PathClass::kAcceptable);
}

// The whole text is the path here, so the first line starts with 'M' instead of a bracket and is
// kBad for its blank.
TEST(ClassifyPath, BareAddressIgnoresVerbAndColon) {
  // Without is_command the "rom" test does not apply and the colon does not split.
  EXPECT_EQ(ClassifyPath(u"MAIL From:<a@b>", false), PathClass::kBad);
  // Characters 6 to 8 are "rom", but the verdict comes from the missing bracket.
  EXPECT_EQ(ClassifyPath(u"xxxxxxrom@b", false), PathClass::kSuspicious);
  // Split at the colon, this would leave "b@c>" and be kSuspicious for want of an opening bracket.
  EXPECT_EQ(ClassifyPath(u"<a:b@c>", false), PathClass::kAcceptable);
}

// Only kBad is refused. The bare address classifies as kSuspicious and still passes, and "<>"
// passes because a path of two characters is not examined.
TEST(IsAcceptableAddress, Recipients) {
  struct Case {
    const char* name;
    std::u16string address;
    bool want;
  };
  const Case cases[] = {
      {"bracketed", u"<user@host>", true},
      {"bare", u"user@host", true},
      {"blank inside", u"user name@host", false},
      {"double dot", u"<first..last@host>", false},
      {"unclosed", u"<user@host", false},
      {"leading blank", u" <user@host>", false},
      {"null path", u"<>", true},
      {"one character", u"x", false},
      {"empty", u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAcceptableAddress(c.address), c.want) << c.name;
    EXPECT_EQ(IsAcceptableAddress(Narrow(c.address)), c.want) << c.name << " (ANSI)";
  }
}

// The cut is made at the first '>' after the command prefix is dropped, and no opening bracket is
// required. Nothing is trimmed, so a blank after the colon stays in the result.
TEST(ExtractPath, UpToFirstClosingBracket) {
  struct Case {
    const char* name;
    std::u16string text;
    bool is_command;
    std::u16string want;
  };
  const Case cases[] = {
      {"parameters cut", u"MAIL FROM:<a@b> BODY=8BITMIME", true, u"<a@b>"},
      {"line end cut", u"MAIL FROM:<a@b>\r\n", true, u"<a@b>"},
      {"no brackets", u"MAIL FROM:a@b", true, u""},
      {"no closing bracket", u"MAIL FROM:<a@b", true, u""},
      {"null path", u"MAIL FROM:<>", true, u"<>"},
      {"first of two", u"MAIL FROM:<a@b> X=<c>", true, u"<a@b>"},
      {"blank kept", u"MAIL FROM: <a@b>", true, u" <a@b>"},
      {"empty command", u"", true, u""},
      {"bare address", u"<a@b>", false, u"<a@b>"},
      {"bare with colon", u"<a:b@c>", false, u"<a:b@c>"},
      {"bare trailing text", u"<a@b>x", false, u"<a@b>"},
      {"bare empty", u"", false, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(ExtractPath(c.text, c.is_command)), Narrow(c.want)) << c.name;
    EXPECT_EQ(ExtractPath(Narrow(c.text), c.is_command), Narrow(c.want)) << c.name << " (ANSI)";
  }
}

// A plain search of the whole text, with no split at the colon; the brackets must be adjacent, so
// "< >" does not count.
TEST(HasNullPath, ContainsEmptyBrackets) {
  EXPECT_TRUE(HasNullPath(u"<>"));
  EXPECT_TRUE(HasNullPath(u"MAIL FROM:<> SIZE=1"));
  EXPECT_FALSE(HasNullPath(u"<a@b>"));
  EXPECT_FALSE(HasNullPath(u"< >"));
  EXPECT_FALSE(HasNullPath(u""));
}

// Without an '@' the whole text is kept, closing bracket included.
TEST(LocalPartUpper, BeforeFirstAt) {
  EXPECT_EQ(LocalPartUpper(u"<Sales.Team@host>"), u"<SALES.TEAM");
  EXPECT_EQ(LocalPartUpper(u"a@b@c"), u"A");
  EXPECT_EQ(LocalPartUpper(u"<postmaster>"), u"<POSTMASTER>");
  EXPECT_EQ(LocalPartUpper(u""), u"");
}

// Two cuts in order: after the first '@', then before the first '>'. When there is no '@' the
// first cut leaves the text whole, so "<postmaster>" yields "<postmaster" and not an empty domain.
TEST(DomainOf, AfterFirstAtUpToBracket) {
  struct Case {
    const char* name;
    std::u16string address;
    std::u16string want;
  };
  const Case cases[] = {
      {"command", u"MAIL FROM:<user@HoSt.Net>", u"HoSt.Net"},
      {"command with parameters", u"MAIL FROM:<user@host.net> SIZE=1\r\n", u"host.net"},
      {"first at", u"<a@b@c>", u"b@c"},
      {"no bracket", u"user@host", u"host"},
      {"no at", u"<postmaster>", u"<postmaster"},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(DomainOf(c.address)), Narrow(c.want)) << c.name;
  }
}

// The domains differ in some equal pairs because they play no part. The accented rows show that
// case folding goes beyond a to z, yet an accented letter is not equal to its plain one.
TEST(SameLocalPart, CaseInsensitiveLocalPart) {
  struct Case {
    std::u16string a;
    std::u16string b;
    bool want;
  };
  const Case cases[] = {
      {u"<Info@a>", u"<INFO@b>", true},
      {u"<Info@a>", u"Info@a", false},  // the bracket belongs to it
      {u"<info@a>", u"<info2@a>", false},
      {u"", u"", true},
      {u"<\u00e9ric@a>", u"<\u00c9RIC@b>", true},  // upper-cased through the code page
      {u"<\u00e9ric@a>", u"<eric@b>", false},
      {u"<info>", u"<INFO>", true},  // no '@': the whole text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameLocalPart(c.a, c.b), c.want) << Narrow(c.a) << " " << Narrow(c.b);
    EXPECT_EQ(SameLocalPart(Narrow(c.a), Narrow(c.b)), c.want)
        << Narrow(c.a) << " " << Narrow(c.b) << " (ANSI)";
  }
}

// ANSI text with bytes above 0x7F takes the UTF-16 rules: both forms agree on every operation.
TEST(AnsiForms, AgreeWithTheUtf16FormsBeyondAscii) {
  // \311 is the octal form of 0xC9. It is used where a hex digit follows, since a hex escape takes
  // in every hex digit after it and "\xc9c" would be read as one number.
  const std::string texts[] = {
      "MAIL From:<j\xfcrgen@host>",  "MAIL FROM:<\xe9..x@host> SIZE=1", "<caf\xe9 bar@h>",
      "\"Ren\xe9 \311cole\" <r@h>", "\311COLE \xc9T\xc9 <r@h>",            "<\x80\x81>",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::u16string wide = support::Widen(text);
    // The expected values come from the UTF-16 overloads, so this loop proves agreement only; the
    // tables in the other tests fix the actual answers.
    EXPECT_EQ(ClassifyPath(text, true), ClassifyPath(wide, true));
    EXPECT_EQ(ClassifyPath(text, false), ClassifyPath(wide, false));
    EXPECT_EQ(ExtractPath(text, true), Narrow(ExtractPath(wide, true)));
    EXPECT_EQ(HasNullPath(text), HasNullPath(wide));
    EXPECT_EQ(ExtractSenderDescription(text), Narrow(ExtractSenderDescription(wide)));
    // Kept in variables because CheckSenderDescription rewrites its argument; the last comparison
    // looks at the rewritten texts and must follow the verdicts.
    std::string ansi = ExtractSenderDescription(text);
    std::u16string utf16 = ExtractSenderDescription(wide);
    EXPECT_EQ(CheckSenderDescription(ansi), CheckSenderDescription(utf16));
    EXPECT_EQ(ansi, Narrow(utf16));
  }
}

// A quote is looked for first, then '<', then '(', wherever they stand in the value. A missing
// closing mark takes the rest of the text. The search for ')' starts after the '(', so the earlier
// one in "a) b@c (Sales" is ignored. Both the value and the result are trimmed.
TEST(ExtractSenderDescription, DisplayName) {
  struct Case {
    const char* name;
    std::u16string value;
    std::u16string want;
  };
  const Case cases[] = {
      {"quoted", u"\"Sales Team\" <sales@host>", u"Sales Team"},
      {"quoted padded", u"  \" Sales Team \"  <sales@host>\r\n", u"Sales Team"},
      {"quoted unclosed", u"\"Sales Team <sales@host>", u"Sales Team <sales@host>"},
      {"quote wins over bracket", u"Sales <x@y> \"Team\"", u"Team"},
      {"before bracket", u"Sales Team <sales@host>", u"Sales Team"},
      {"comment", u"sales@host (Sales Team)", u"Sales Team"},
      {"comment unclosed", u"sales@host ( Sales Team", u"Sales Team"},
      {"comment closing before opening", u"a) b@c (Sales", u"Sales"},
      {"bracket only", u"<sales@host>", u""},
      {"bare", u"sales@host", u""},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(ExtractSenderDescription(c.value)), Narrow(c.want)) << c.name;
    EXPECT_EQ(ExtractSenderDescription(Narrow(c.value)), Narrow(c.want)) << c.name << " (ANSI)";
  }
}

// The order of the checks decides the text. "SALES" is caught as one word before the capitals
// check and logs nothing, while "MR. LANE" meets the capitals check before the title check and
// does log. "123 456" counts as capitals because upper-casing leaves it unchanged.
TEST(CheckSenderDescription, Verdicts) {
  struct Case {
    const char* name;
    std::u16string description;
    bool want;
    std::u16string want_text;
  };
  const std::u16string kMissing = u"Missing sender description, tagging message.";
  const std::u16string kCaps = u"Sender description all caps, tagging message.";
  const Case cases[] = {
      {"empty", u"", true, kMissing},
      {"one word", u"Sales", true, u""},
      {"one word in capitals", u"SALES", true, u""},
      {"capitals", u"SALES TEAM", true, kCaps},
      {"digits", u"123 456", true, kCaps},
      {"capitals with title", u"MR. LANE", true, kCaps},
      {"Mrs.", u"Mrs. Lane", true, u""},
      {"Mr.", u"Mr. Lane", true, u""},
      {"dr.", u"dr. Lane", true, u""},
      {"no dot", u"Mr Lane", false, u"Mr Lane"},
      {"title not first", u"Lane Mr. X", false, u"Lane Mr. X"},
      {"mixed case", u"Sales Team", false, u"Sales Team"},
      {"accented lower case", u"\u00c9RIC \u00e9", false, u"\u00c9RIC \u00e9"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each overload, since the call may replace or clear its argument.
    std::u16string description = c.description;
    EXPECT_EQ(CheckSenderDescription(description), c.want) << c.name;
    EXPECT_EQ(Narrow(description), Narrow(c.want_text)) << c.name;
    std::string ansi = Narrow(c.description);
    EXPECT_EQ(CheckSenderDescription(ansi), c.want) << c.name << " (ANSI)";
    EXPECT_EQ(ansi, Narrow(c.want_text)) << c.name << " (ANSI)";
  }
}

// A description that still holds encoded words is judged as it stands.
TEST(CheckSenderDescription, UndecodedEncodedWordIsOneWord) {
  // No quote is present, so the text before '<' is taken and its trailing blank trimmed. No blank
  // is left inside, hence the one-word verdict with nothing to log.
  std::u16string description = ExtractSenderDescription(u"=?utf-8?B?U2FsZXM=?= <a@b>");
  EXPECT_TRUE(CheckSenderDescription(description));
  EXPECT_EQ(description, u"");
}

}  // namespace
}  // namespace vorlyn::events
