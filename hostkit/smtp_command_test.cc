/*
 * Runs tables of inputs through ParseCommand, ParseMailFrom, ParseRcptTo and IsValidDomain and
 * compares the results field by field. Rejected texts stand beside accepted ones, so a change that
 * loosens or tightens a rule shows up as a named row. The checks in the loops are EXPECT, not
 * ASSERT, so one bad row does not hide those after it. The parsers keep no state, so rows can be
 * added or reordered freely.
 */
#include "hostkit/smtp_command.h"

#include <gtest/gtest.h>

namespace vorlyn::hostkit {
namespace {

// The verb must match as a whole word in either case: "DATAX" is unknown, not DATA with a tail. An
// unknown verb in these rows also gives an empty argument.
TEST(SmtpCommandTest, VerbAndArgument) {
  struct Case {
    const char* name;
    const char* line;
    Verb want_verb;
    const char* want_argument;
  } cases[] = {
      {"upper case", "EHLO mail.example.org", Verb::kEhlo, "mail.example.org"},
      {"lower case", "helo x", Verb::kHelo, "x"},
      {"blanks around the argument", "MAIL   FROM:<a@b.c>  ", Verb::kMail, "FROM:<a@b.c>"},
      {"no argument", "DATA", Verb::kData, ""},
      {"verb with a tail is unknown", "DATAX", Verb::kUnknown, ""},
      {"empty line", "", Verb::kUnknown, ""},
      {"starttls", "STARTTLS", Verb::kStartTls, ""},
      {"auth with response", "AUTH PLAIN AGZvbwBiYXI=", Verb::kAuth, "PLAIN AGZvbwBiYXI="},
  };
  for (const Case& c : cases) {
    // The argument is a view and owns no text. The table's literals live for the whole program, so
    // it stays valid here; a temporary string as the line would not be enough.
    const Command got = ParseCommand(c.line);
    EXPECT_EQ(got.verb, c.want_verb) << c.name;
    EXPECT_EQ(got.argument, c.want_argument) << c.name;
  }
}

// A refused line must come back with the defaults, not with what was read before the error:
// "SIZE=12k" follows a good address, yet the row wants an empty address and size -1.
TEST(SmtpCommandTest, MailFrom) {
  struct Case {
    const char* name;
    const char* argument;
    bool want_ok;
    const char* want_address;
    int64_t want_size;
    bool want_eight_bit;
    // Null for accepted rows, otherwise the exact reply line, so rewording a reply means changing
    // it here too.
    const char* want_error;
  } cases[] = {
      {"plain", "FROM:<alice@example.org>", true, "alice@example.org", -1, false, nullptr},
      {"blank after colon", "FROM: <alice@example.org>", true, "alice@example.org", -1, false,
       nullptr},
      {"null sender", "FROM:<>", true, "", -1, false, nullptr},
      {"size and body", "FROM:<a@b.example> SIZE=1024 BODY=8BITMIME", true, "a@b.example", 1024,
       true, nullptr},
      {"7bit body", "from:<a@b.example> body=7bit", true, "a@b.example", -1, false, nullptr},
      {"auth parameter ignored", "FROM:<a@b.example> AUTH=<>", true, "a@b.example", -1, false,
       nullptr},
      {"quoted local part", "FROM:<\"john doe\"@b.example>", true, "\"john doe\"@b.example", -1,
       false, nullptr},
      {"source route dropped", "FROM:<@relay.example:a@b.example>", true, "a@b.example", -1,
       false, nullptr},
      {"address literal", "FROM:<a@[192.0.2.1]>", true, "a@[192.0.2.1]", -1, false, nullptr},
      {"no FROM:", "<a@b.example>", false, "", -1, false, "501 Syntax: MAIL FROM:<address>"},
      {"no brackets", "FROM:a@b.example", false, "", -1, false, "501 Bad address syntax"},
      {"blank inside", "FROM:<a b@c.example>", false, "", -1, false, "501 Bad address syntax"},
      {"bad domain", "FROM:<a@-b.example>", false, "", -1, false, "501 Bad address syntax"},
      {"no domain", "FROM:<a@>", false, "", -1, false, "501 Bad address syntax"},
      {"bare name", "FROM:<alice>", false, "", -1, false, "501 Bad address syntax"},
      {"text glued to the path", "FROM:<a@b.example>X", false, "", -1, false,
       "501 Bad address syntax"},
      {"unknown parameter", "FROM:<a@b.example> NOTIFY=NEVER", false, "", -1, false,
       "555 MAIL FROM parameter not recognized"},
      {"size not a number", "FROM:<a@b.example> SIZE=12k", false, "", -1, false,
       "501 Bad SIZE parameter"},
      {"bad body", "FROM:<a@b.example> BODY=BINARYMIME", false, "", -1, false,
       "501 Bad BODY parameter"},
      {"eight-bit byte", "FROM:<\xe4@b.example>", false, "", -1, false, "501 Bad address syntax"},
  };
  for (const Case& c : cases) {
    const MailFrom got = ParseMailFrom(c.argument);
    EXPECT_EQ(got.ok, c.want_ok) << c.name;
    EXPECT_EQ(got.address, c.want_address) << c.name;
    EXPECT_EQ(got.size, c.want_size) << c.name;
    EXPECT_EQ(got.eight_bit, c.want_eight_bit) << c.name;
    // EXPECT_STREQ compares the text, not the pointers. It takes two nulls as equal but null and
    // "" as different, so an accepted row fails if any error text is set.
    EXPECT_STREQ(got.error, c.want_error) << c.name;
  }
}

TEST(SmtpCommandTest, RcptTo) {
  // One character over the limit of 64 for a local part.
  const std::string long_local(65, 'a');
  // The path is 250 + 10 for "@b.example" + 2 brackets = 262 characters, above kMaxPathLength.
  const std::string long_path = "TO:<" + std::string(250, 'a') + "@b.example>";
  // Here the path is 65 + 10 + 2 = 77 characters, far below 256, so only the local part's length
  // can be the reason for refusal.
  const std::string too_long_local = "TO:<" + long_local + "@b.example>";
  struct Case {
    const char* name;
    // A std::string, unlike the other tables, because two rows are built at run time.
    std::string argument;
    bool want_ok;
    const char* want_address;
  } cases[] = {
      {"plain", "TO:<bob@example.org>", true, "bob@example.org"},
      {"postmaster without domain", "TO:<Postmaster>", true, "postmaster"},
      {"other bare name", "TO:<bob>", false, ""},
      {"null path", "TO:<>", false, ""},
      {"parameter", "TO:<bob@example.org> NOTIFY=NEVER", false, ""},
      {"local part over 64", too_long_local, false, ""},
      {"path over 256", long_path, false, ""},
      {"unclosed", "TO:<bob@example.org", false, ""},
      {"closing bracket inside quotes", "TO:<\"a>b\"@example.org>", true, "\"a>b\"@example.org"},
  };
  for (const Case& c : cases) {
    const RcptTo got = ParseRcptTo(c.argument);
    EXPECT_EQ(got.ok, c.want_ok) << c.name;
    EXPECT_EQ(got.address, c.want_address) << c.name;
    // Only the presence of an error is checked for RCPT, not its wording.
    EXPECT_EQ(got.error == nullptr, c.want_ok) << c.name;
  }
}

// A hyphen may stand inside a label but not at its edge, and no label may be empty, which also
// rules out a trailing dot. An IPv4 literal needs four parts of at most 255 each.
TEST(SmtpCommandTest, Domains) {
  struct Case {
    const char* domain;
    bool want;
  } cases[] = {
      {"example.org", true},   {"a-b.example", true},     {"localhost", true},
      {"[192.0.2.1]", true},   {"[IPv6:2001:db8::1]", true}, {"", false},
      {"-a.example", false},   {"a-.example", false},     {"a..example", false},
      {"a.example.", false},   {"[192.0.2.256]", false},  {"[192.0.2]", false},
      {"a_b.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidDomain(c.domain), c.want) << c.domain;
}

}  // namespace
}  // namespace vorlyn::hostkit
