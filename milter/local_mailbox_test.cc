/*
 * Runs macro pairs through both macro readers, then follows one recipient's verdict through its
 * scope, a second thread and its end.
 */
#include "milter/local_mailbox.h"

#include <thread>

#include "gtest/gtest.h"

namespace vorlyn::milter {
namespace {

TEST(LocalMailboxTest, MacrosGiveTheServersVerdict) {
  struct Case {
    const char* mailer;
    const char* host;
    RecipientClass want;
    bool want_refused;
  };
  const Case cases[] = {
      {"virtual", "demo.example", RecipientClass::kLocal, false},
      {"local", "mx.example", RecipientClass::kLocal, false},
      {"LMTP", "[127.0.0.1]:24", RecipientClass::kLocal, false},
      {"error", "5.1.1", RecipientClass::kNoSuchUser, true},
      {"error", "5.7.1", RecipientClass::kNotLocal, true},   // relay access denied
      {"error", "4.3.0", RecipientClass::kNotLocal, true},
      {"error", "5.1.10", RecipientClass::kNotLocal, true},
      {"error", "this test instance sends nothing", RecipientClass::kNotLocal, false},
      {"error", "5.1.1x", RecipientClass::kNotLocal, false},
      {"smtp", "mx.example.org", RecipientClass::kNotLocal, false},
      {nullptr, nullptr, RecipientClass::kUnknown, false},
      {"", "", RecipientClass::kUnknown, false},
  };
  for (const Case& c : cases) {
    // A null pointer cannot be made into a std::string, so it gets a name for the failure message.
    const std::string name = std::string(c.mailer ? c.mailer : "null") + "/" +
                             (c.host ? c.host : "null");
    EXPECT_EQ(RecipientClassFromMacros(c.mailer, c.host), c.want) << name;
    EXPECT_EQ(RefusedByServer(c.mailer, c.host), c.want_refused) << name;
  }
}

TEST(LocalMailboxTest, CurrentRecipientAnswersOnItsThreadOnly) {
  LocalMailboxes m;
  // Blanks and capitals must not keep the domain from matching below.
  m.AddDomain(" Demo.Example ");
  std::string canonical;
  EXPECT_EQ(m.Lookup("<Someone@demo.example>", &canonical), 1);
  EXPECT_EQ(canonical, "someone@demo.example");
  EXPECT_EQ(m.Lookup("x@other.example", nullptr), 0);
  // The text equals a domain but has no @, so it is no address in it.
  EXPECT_EQ(m.Lookup("demo.example", nullptr), 0);
  {
    LocalMailboxes::CurrentRecipient current("<nobody@demo.example>",
                                             RecipientClass::kNoSuchUser);
    // The stored verdict beats the domain list, although demo.example is local.
    EXPECT_EQ(m.Lookup(" <NOBODY@demo.example> ", &canonical), -1);
    EXPECT_EQ(canonical, "");
    EXPECT_EQ(m.Lookup("<other@demo.example>", nullptr), 1);
    // 99 is no lookup answer; the other thread has no current recipient, so the domain list gives
    // 1.
    int32_t elsewhere = 99;
    std::thread([&] { elsewhere = m.Lookup("<nobody@demo.example>", nullptr); }).join();
    EXPECT_EQ(elsewhere, 1);
  }
  // The verdict ended with its scope.
  EXPECT_EQ(m.Lookup("<nobody@demo.example>", nullptr), 1);
}

}  // namespace
}  // namespace vorlyn::milter
