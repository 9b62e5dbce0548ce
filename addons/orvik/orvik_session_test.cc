// Whole SMTP sessions through vorlyn.so, quorrel.so and the real orvik.so: a recipient of a
// domain that a primary server serves is verified against a scripted primary on loopback,
// and the plug-in acts on the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "addons/orvik/smtp_responder.h"
#include "abi/host_interface.h"
#include "platform/library.h"
#include "tests/testhost/test_host.h"
#include "tests/testhost/test_session.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::orvik {
namespace {

using testing::Say;
using testing::SmtpResponder;
using vorlyn::testing::FakeClock;
using vorlyn::testing::TestHost;
using vorlyn::testing::TestSession;

constexpr const char* kUnknownLocalReply = "550 User <carol@example.net> not known at this site.";

bool HasLine(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// The host's settings: local domain example.net, and relay.test relayed to its primary
// server mx.relay.test, which orvik reaches at the given loopback port.
void WriteSettings(TestHost& host, uint16_t primary_port) {
  host.work_dir().Write("MERCURY.INI",
                        "[MERCURY]\nLogLevel: 20\n[DOMAINS]\nexample.net: example.net\n"
                        "[PRIMARY SERVERS]\nrelay.test: mx.relay.test\n");
  host.work_dir().Write("vorlyn.ini",
                        "[Verify]\nHeloName=backup.example.net\nTimeoutSeconds=2\n"
                        "Server.mx.relay.test=127.0.0.1:" +
                            std::to_string(primary_port) + "\n");
  host.AddLocalDomain("example.net");
  host.AddLocalUser("bob@example.net");
}

TEST(OrvikSessionTest, ThePrimaryServersAnswerDecidesTheRecipient) {
  const std::string helo = "HELO backup.example.net VRFY <x@relay.test>";
  struct Case {
    const char* name;
    std::vector<testing::ResponderStep> script;
    std::vector<std::string> want_received;
    const char* want_log;
    // The later RCPT TO of an unknown local user: refused once trigger A is set.
    int32_t want_unknown_local;
    const char* want_unknown_reply;
  } cases[] = {
      {"the primary's plug-in calls the address unknown",
       {Say("220 mx.relay.test"), Say("501 Closing connection")},
       {helo},
       "<x@relay.test>: Not valid",
       -1,
       kUnknownLocalReply},
      {"the primary refuses the recipient in a callout",
       {Say("220 mx.relay.test"), Say("250 mx.relay.test"), Say("250 OK"), Say("550 No such user"),
        Say("221 Bye")},
       {helo, "MAIL FROM:<>", "RCPT TO:<x@relay.test>", "QUIT"},
       "<x@relay.test>: Not valid",
       -1,
       kUnknownLocalReply},
      {"the primary knows the address",
       {Say("220 mx.relay.test"), Say("421 Closing connection")},
       {helo},
       "<x@relay.test>: Acceptable",
       0,
       ""},
      {"a primary that drops the connection never makes a recipient invalid",
       {Say("220 mx.relay.test"), testing::Close()},
       {helo},
       "<x@relay.test>: Acceptable",
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock::SetTicks(10000000);
    SmtpResponder primary(c.script);
    TestHost host;
    WriteSettings(host, primary.port());
    ASSERT_TRUE(host.Install(platform::LibraryFileName("quorrel")));
    ASSERT_TRUE(host.Install(platform::LibraryFileName("orvik")));
    ASSERT_TRUE(host.LoadPlugin());
    ASSERT_TRUE(host.Startup("Vorlyn", "1111111"));
    ::testing::internal::CaptureStderr();
    {
      TestSession session(host);
      session.SetHostFlags(0x40);  // ESMTP
      session.SetLocalPort(25);
      EXPECT_EQ(session.Fire(kEventConnect), 0);
      EXPECT_EQ(session.Fire(kEventSessionStart), 0);
      EXPECT_EQ(session.Fire(kEventHelo, "EHLO mail.client.example\r\n"), 0);
      session.SetReturnPath("<s@foreign.example>");
      EXPECT_EQ(session.Fire(kEventMailFrom, "MAIL FROM:<s@foreign.example>\r\n"), 0);
      EXPECT_EQ(session.Fire(kEventRcptTo, "<x@relay.test>"), 0);
      EXPECT_EQ(session.Fire(kEventRcptTo, "<carol@example.net>"), c.want_unknown_local);
      EXPECT_EQ(session.reply(), c.want_unknown_reply);
      EXPECT_EQ(session.Fire(kEventClose), 0);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(primary.received(), c.want_received);
    EXPECT_TRUE(HasLine(host.LogTexts(), c.want_log)) << "host log lacks: " << c.want_log;
    EXPECT_EQ(host.Closedown(), 0);
  }
}

TEST(OrvikSessionTest, AVerdictIsCachedAcrossSessions) {
  FakeClock::SetTicks(10000000);
  SmtpResponder primary({Say("220 mx.relay.test"), Say("501 Closing connection")});
  TestHost host;
  WriteSettings(host, primary.port());
  ASSERT_TRUE(host.Install(platform::LibraryFileName("quorrel")));
  ASSERT_TRUE(host.Install(platform::LibraryFileName("orvik")));
  ASSERT_TRUE(host.LoadPlugin());
  ASSERT_TRUE(host.Startup("Vorlyn", "1111111"));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("session " + std::to_string(i + 1));
    TestSession session(host);
    session.SetHostFlags(0x40);
    session.SetLocalPort(25);
    session.Fire(kEventConnect);
    session.Fire(kEventSessionStart);
    session.Fire(kEventHelo, "EHLO mail.client.example\r\n");
    session.SetReturnPath("<s@foreign.example>");
    session.Fire(kEventMailFrom, "MAIL FROM:<s@foreign.example>\r\n");
    EXPECT_EQ(session.Fire(kEventRcptTo, "<X@Relay.Test>"), 0);
    // Trigger A comes from the cached verdict too.
    EXPECT_EQ(session.Fire(kEventRcptTo, "<carol@example.net>"), -1);
    session.Fire(kEventClose);
  }
  EXPECT_EQ(primary.connections(), 1);
  const std::vector<std::string> log = host.LogTexts();
  EXPECT_TRUE(HasLine(log, "Rcpt cache hit"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "<X@Relay.Test>: Not valid"), 2);
  EXPECT_EQ(host.Closedown(), 0);
}

// A primary that checks the greeting only at RCPT TO and refuses our name in any greeting:
// the refusal is not about the mailbox, so the recipient stays acceptable. Since nothing was
// learnt the answer is cached only for a minute: the next session finds it, one after that
// minute asks again.
TEST(OrvikSessionTest, ARefusalOfTheGreetingIsNoVerdictAndCachedOnlyBriefly) {
  FakeClock::SetTicks(10000000);
  SmtpResponder primary({Say("220 mx.relay.test"), Say("250 mx.relay.test"), Say("250 2.1.0 Ok"),
                         Say("501 5.5.2 <backup.example.net>: Helo command rejected: Invalid name"),
                         Say("221 2.0.0 Bye")});
  TestHost host;
  WriteSettings(host, primary.port());
  ASSERT_TRUE(host.Install(platform::LibraryFileName("quorrel")));
  ASSERT_TRUE(host.Install(platform::LibraryFileName("orvik")));
  ASSERT_TRUE(host.LoadPlugin());
  ASSERT_TRUE(host.Startup("Vorlyn", "1111111"));
  ::testing::internal::CaptureStderr();
  // The verification greeting, then a plain one on a second connection, at each ask.
  const int want_connections[] = {2, 2, 4};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("session " + std::to_string(i + 1));
    if (i == 2) FakeClock::Advance(60 * 1000);
    TestSession session(host);
    session.SetHostFlags(0x40);
    session.SetLocalPort(25);
    session.Fire(kEventConnect);
    session.Fire(kEventSessionStart);
    session.Fire(kEventHelo, "EHLO mail.client.example\r\n");
    session.SetReturnPath("<s@foreign.example>");
    session.Fire(kEventMailFrom, "MAIL FROM:<s@foreign.example>\r\n");
    EXPECT_EQ(session.Fire(kEventRcptTo, "<x@relay.test>"), 0);
    // No trigger A: an unknown local user is only counted.
    EXPECT_EQ(session.Fire(kEventRcptTo, "<carol@example.net>"), 0);
    session.Fire(kEventClose);
    EXPECT_EQ(primary.connections(), want_connections[i]);
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("after a plain greeting: RCPT TO answered 501, a refusal of our greeting"),
            std::string::npos)
      << errors;
  const std::vector<std::string> log = host.LogTexts();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Rcpt cache hit"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "<x@relay.test>: Acceptable"), 3);
  EXPECT_FALSE(HasLine(log, "<x@relay.test>: Not valid"));
  EXPECT_EQ(host.Closedown(), 0);
}

}  // namespace
}  // namespace vorlyn::orvik
