#include "addons/orvik/refusal_subject.h"

#include <gtest/gtest.h>

namespace vorlyn::orvik {
namespace {

constexpr RefusalSubject kMailbox = RefusalSubject::kMailbox;
constexpr RefusalSubject kGreeting = RefusalSubject::kGreeting;
constexpr RefusalSubject kUnclear = RefusalSubject::kUnclear;

TEST(RefusalSubjectTest, Table) {
  struct Case {
    int code;
    const char* text;
    const char* address;
    RefusalSubject want;
  } cases[] = {
      // Enhanced codes of the addressing and mailbox subjects.
      {550, "5.1.1 <x@d.test>: Recipient address rejected: User unknown", "<x@d.test>", kMailbox},
      {550, "5.1.1 User unknown", "<x@d.test>", kMailbox},
      {554, "5.1.10 Null MX", "<x@d.test>", kMailbox},
      {552, "5.2.2 Mailbox full", "<x@d.test>", kMailbox},
      {450, "4.2.0 <x@d.test>: Recipient address rejected: Greylisted", "<x@d.test>", kMailbox},
      // An enhanced code whose class disagrees with the reply code is no enhanced code.
      {550, "4.5.2 rest", "<x@d.test>", kMailbox},
      // The greeting, refused late.
      {501, "5.5.2 <b.test VRFY <x@d.test>>: Helo command rejected: Invalid name", "<x@d.test>",
       kGreeting},
      {504, "5.5.2 <b>: Helo command rejected: need fully-qualified hostname", "<x@d.test>",
       kGreeting},
      {550, "5.5.2 Syntax error", "<x@d.test>", kGreeting},
      {450, "4.7.1 <b.test>: Helo command rejected: Host not found", "<x@d.test>", kGreeting},
      {554, "Bad HELO name", "<x@d.test>", kGreeting},
      {550, "EHLO/HELO rejected", "<x@d.test>", kGreeting},
      {550, "ehlo\nsecond line", "<x@d.test>", kGreeting},
      {550, "first line\nyour helo is bad", "<x@d.test>", kGreeting},
      // Policy refusals that name the address (in any case, with or without brackets).
      {554, "5.7.1 <x@d.test>: Relay access denied", "<x@d.test>", kMailbox},
      {554, "5.7.1 <X@D.TEST>: Relay access denied", "<x@d.test>", kMailbox},
      {550, "5.7.1 x@d.test... Relaying denied", "x@d.test", kMailbox},
      {451, "4.3.0 <x@d.test>: Temporary lookup failure", "<x@d.test>", kMailbox},
      {554, "5.7.1 Relaying denied for x@d.test.", "<x@d.test>", kMailbox},
      // ...but a longer address that holds it is not it.
      {554, "5.7.1 <ax@d.test>: Relay access denied", "<x@d.test>", kUnclear},
      {554, "5.7.1 <x@d.test.example>: Relay access denied", "<x@d.test>", kUnclear},
      // An address holding the word HELO does not make the refusal one of the greeting.
      {550, "5.1.1 <helo@d.test>: unknown", "<helo@d.test>", kMailbox},
      {554, "5.7.1 <helo@d.test>: Relay access denied", "<helo@d.test>", kMailbox},
      {550, "<helo@d.test>: unknown", "<helo@d.test>", kMailbox},
      // Reply codes that mean the mailbox when no enhanced code says otherwise.
      {550, "No such user here", "<x@d.test>", kMailbox},
      {551, "User not local", "<x@d.test>", kMailbox},
      {552, "Over quota", "<x@d.test>", kMailbox},
      {553, "Mailbox name not allowed", "<x@d.test>", kMailbox},
      {450, "Mailbox busy", "<x@d.test>", kMailbox},
      // Nothing says the mailbox.
      {554, "Refused", "<x@d.test>", kUnclear},
      {554, "5.7.1 <unknown[127.0.0.1]>: Client host rejected: Access denied", "<x@d.test>",
       kUnclear},
      {553, "5.7.1 <>: Sender address rejected", "<x@d.test>", kUnclear},
      {550, "5.7.1 Service unavailable; client blocked", "<x@d.test>", kUnclear},
      {451, "Local error", "<x@d.test>", kUnclear},
      {452, "4.5.3 Too many recipients", "<x@d.test>", kUnclear},
      {421, "4.3.2 Shutting down", "<x@d.test>", kUnclear},
      {554, "othelo", "<x@d.test>", kUnclear},
      {554, "", "<x@d.test>", kUnclear},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadRefusal(c.code, c.text, c.address), c.want)
        << c.code << " " << c.text << " for " << c.address;
  }
}

}  // namespace
}  // namespace vorlyn::orvik
