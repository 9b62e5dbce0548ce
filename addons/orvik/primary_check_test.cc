#include "addons/orvik/primary_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "addons/orvik/smtp_responder.h"

namespace vorlyn::orvik {
namespace {

using testing::Close;
using testing::Raw;
using testing::ResponderStep;
using testing::Say;
using testing::Silent;
using testing::SmtpResponder;

constexpr const char* kServer = "MX.RELAY.TEST";
constexpr const char* kAddress = "<x@relay.test>";
constexpr const char* kHelo = "HELO backup.test VRFY <x@relay.test>";
constexpr auto kTimeout = std::chrono::milliseconds(300);

VerifySettings SettingsFor(uint16_t port) {
  VerifySettings settings;
  settings.helo_name = "backup.test";
  settings.timeout = kTimeout;
  settings.servers[kServer] = ServerOverride{"127.0.0.1", port};
  return settings;
}

// A callout whose RCPT TO is answered with reply.
std::vector<ResponderStep> Callout(const std::string& reply) {
  return {Say("220 mx.relay.test ESMTP"), Say("250 mx.relay.test"), Say("250 OK"), Say(reply),
          Say("221 Bye")};
}
const std::vector<std::string> kCalloutLines = {kHelo, "MAIL FROM:<>", "RCPT TO:<x@relay.test>",
                                                "QUIT"};

struct Case {
  const char* name;
  std::vector<ResponderStep> script;
  int16_t want;
  std::vector<std::string> want_received;
  const char* want_failure = "";  // a part of the failure text; "" when there is none
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SmtpResponder responder(c.script);
    std::string failure;
    const int16_t got = CheckAddress(kServer, kAddress, SettingsFor(responder.port()), &failure);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(responder.received(), c.want_received) << c.name;
    if (*c.want_failure == '\0') {
      EXPECT_EQ(failure, "") << c.name;
    } else {
      EXPECT_NE(failure.find(c.want_failure), std::string::npos)
          << c.name << ": failure was \"" << failure << "\"";
    }
  }
}

TEST(PrimaryCheckTest, TheVerificationGreetingAnswers) {
  RunCases({
      {"421: a known address",
       {Say("220 mx.relay.test"), Say("421 Closing connection")},
       kAddressKnown,
       {kHelo}},
      {"501: an unknown address",
       {Say("220 mx.relay.test"), Say("501 Closing connection")},
       kAddressUnknown,
       {kHelo}},
      {"a multi-line banner",
       {Say("220-mx.relay.test\r\n220-second line\r\n220 last"), Say("501 Closing connection")},
       kAddressUnknown,
       {kHelo}},
      // A server without the plug-in refuses the odd greeting; that says nothing about the
      // address, so the usual questions follow.
      {"501 as a syntax error, then a known address",
       {Say("220 mx"), Say("501 Syntax: HELO hostname"), Say("250 mx"), Say("250 OK"),
        Say("250 OK"), Say("221 Bye")},
       kAddressKnown,
       {kHelo, "HELO backup.test", "MAIL FROM:<>", "RCPT TO:<x@relay.test>", "QUIT"}},
      {"501 as a syntax error, then an unknown address",
       {Say("220 mx"), Say("501 5.5.4 Invalid argument"), Say("250 mx"), Say("250 OK"),
        Say("550 No such user"), Say("221 Bye")},
       kAddressUnknown,
       {kHelo, "HELO backup.test", "MAIL FROM:<>", "RCPT TO:<x@relay.test>", "QUIT"}},
  });
}

TEST(PrimaryCheckTest, ACalloutFollowsANormalGreeting) {
  RunCases({
      {"250", Callout("250 OK"), kAddressKnown, kCalloutLines},
      {"251", Callout("251 User not local; will forward"), kAddressKnown, kCalloutLines},
      {"550", Callout("550 No such user"), kAddressUnknown, kCalloutLines},
      {"551", Callout("551 User not local"), kAddressUnknown, kCalloutLines},
      {"553", Callout("553 Mailbox name not allowed"), kAddressUnknown, kCalloutLines},
      {"554", Callout("554 Refused"), kAddressRefused, kCalloutLines},
      {"552", Callout("552 Over quota"), kAddressRefused, kCalloutLines},
      {"450", Callout("450 Try later"), kAddressDeferred, kCalloutLines},
      {"451", Callout("451 Local error"), kAddressDeferred, kCalloutLines},
      {"a multi-line refusal", Callout("550-No such user\r\n550 here"), kAddressUnknown,
       kCalloutLines},
      {"252 says nothing about the address", Callout("252 Cannot verify"), kNoVerdict,
       kCalloutLines, "RCPT TO answered 252"},
      {"no QUIT reply changes nothing",
       {Say("220 mx"), Say("250 mx"), Say("250 OK"), Say("550 no"), Close()},
       kAddressUnknown,
       kCalloutLines},
  });
}

TEST(PrimaryCheckTest, NoAnswerAboutTheAddressIsAcceptable) {
  RunCases({
      {"closed before the banner", {Close()}, kNoVerdict, {}, "closed the connection"},
      {"closed after HELO", {Say("220 mx"), Close()}, kNoVerdict, {kHelo}, "closed the connection"},
      {"closed after RCPT TO",
       {Say("220 mx"), Say("250 mx"), Say("250 OK"), Close()},
       kNoVerdict,
       {kHelo, "MAIL FROM:<>", "RCPT TO:<x@relay.test>"},
       "closed the connection"},
      {"a refusing banner",
       {Say("554 go away"), Say("221 Bye")},
       kNoVerdict,
       {"QUIT"},
       "the connection answered 554"},
      {"a 421 banner", {Say("421 busy")}, kNoVerdict, {"QUIT"}, "the connection answered 421"},
      {"HELO refused otherwise",
       {Say("220 mx"), Say("550 not you"), Say("221 Bye")},
       kNoVerdict,
       {kHelo, "QUIT"},
       "HELO answered 550"},
      {"MAIL FROM refused",
       {Say("220 mx"), Say("250 mx"), Say("550 no bounces"), Say("221 Bye")},
       kNoVerdict,
       {kHelo, "MAIL FROM:<>", "QUIT"},
       "MAIL FROM answered 550"},
      {"garbage", {Raw("hello there\r\n")}, kNoVerdict, {}, "malformed"},
      {"a code that changes in mid-reply",
       {Raw("220-mx\r\n250 mx\r\n")},
       kNoVerdict,
       {},
       "malformed"},
      {"a reply line over 512 bytes",
       {Say("220 " + std::string(600, 'x'))},
       kNoVerdict,
       {},
       "malformed"},
      {"endless bytes without a line end",
       {Raw(std::string(5000, 'x'))},
       kNoVerdict,
       {},
       "longer than 512"},
  });
}

TEST(PrimaryCheckTest, ASilentServerTimesOut) {
  struct TimeoutCase {
    const char* name;
    std::vector<ResponderStep> script;
    std::vector<std::string> want_received;
  } cases[] = {
      {"no banner", {Silent()}, {}},
      {"no reply to RCPT TO",
       {Say("220 mx"), Say("250 mx"), Say("250 OK"), Silent()},
       {kHelo, "MAIL FROM:<>", "RCPT TO:<x@relay.test>"}},
      {"half a multi-line reply", {Raw("220-mx\r\n"), Silent()}, {}},
  };
  for (const TimeoutCase& c : cases) {
    SmtpResponder responder(c.script);
    std::string failure;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckAddress(kServer, kAddress, SettingsFor(responder.port()), &failure), kNoVerdict)
        << c.name;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kTimeout) << c.name;
    EXPECT_LT(took, 5 * kTimeout) << c.name;
    EXPECT_EQ(failure, "no reply within 300 ms") << c.name;
    EXPECT_EQ(responder.received(), c.want_received) << c.name;
  }
}

TEST(PrimaryCheckTest, NothingListening) {
  std::string failure;
  EXPECT_EQ(CheckAddress(kServer, kAddress, SettingsFor(testing::UnusedPort()), &failure),
            kNoVerdict);
  EXPECT_NE(failure.find("cannot connect to 127.0.0.1 port"), std::string::npos) << failure;
}

TEST(PrimaryCheckTest, TheAddressGoesOutOnceInBrackets) {
  for (const char* address : {"<x@relay.test>", "x@relay.test"}) {
    SmtpResponder responder(Callout("250 OK"));
    std::string failure;
    EXPECT_EQ(CheckAddress(kServer, address, SettingsFor(responder.port()), &failure),
              kAddressKnown)
        << address;
    EXPECT_EQ(responder.received(), kCalloutLines) << address;
  }
}

TEST(PrimaryCheckTest, InjectionAttemptsNeverConnect) {
  struct InjectionCase {
    const char* name;
    std::string server;
    std::string address;
  } cases[] = {
      {"CR LF and a command in the address", kServer, "<x@relay.test>\r\nRCPT TO:<y@relay.test>"},
      {"LF in the address", kServer, "<x@relay.test>\nQUIT"},
      {"NUL in the address", kServer, std::string("<x@relay.test>\0RSET", 19)},
      {"a parameter after the address", kServer, "<x@relay.test> NOTIFY=NEVER"},
      {"doubled brackets", kServer, "<<x@relay.test>>"},
      {"an empty address", kServer, ""},
      {"CR LF in the server name", std::string(kServer) + "\r\n", kAddress},
      {"a blank in the server name", "MX RELAY.TEST", kAddress},
      {"an empty server name", "", kAddress},
  };
  SmtpResponder responder(Callout("250 OK"));
  for (const InjectionCase& c : cases) {
    std::string failure;
    EXPECT_EQ(CheckAddress(c.server, c.address, SettingsFor(responder.port()), &failure),
              kNoVerdict)
        << c.name;
    EXPECT_NE(failure.find("refused"), std::string::npos) << c.name << ": " << failure;
  }
  EXPECT_EQ(responder.connections(), 0);
  EXPECT_TRUE(responder.received().empty());
}

TEST(PrimaryCheckTest, ServerNamesWithoutOverrideAreResolved) {
  SmtpResponder responder({Say("220 mx"), Say("421 Closing connection")});
  VerifySettings settings = SettingsFor(responder.port());
  settings.servers.clear();
  settings.port = responder.port();
  struct NameCase {
    const char* name;
    const char* server;
  } cases[] = {
      {"an address", "127.0.0.1"},
      {"an address literal", "[127.0.0.1]"},
      // Found in the hosts file (no name server is asked); where it also gives ::1, where
      // nothing listens, that address comes first and the next one is tried.
      {"an upper-cased host name", "LOCALHOST"},
  };
  for (const NameCase& c : cases) {
    std::string failure;
    EXPECT_EQ(CheckAddress(c.server, kAddress, settings, &failure), kAddressKnown)
        << c.name << ": " << failure;
  }
  EXPECT_EQ(responder.connections(), 3);
}

}  // namespace
}  // namespace vorlyn::orvik
