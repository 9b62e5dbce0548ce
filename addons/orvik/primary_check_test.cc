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
// Combines helo_name from SettingsFor with kAddress; a change to either of them must be made here
// and in the line lists below.
constexpr const char* kHelo = "HELO backup.test VRFY <x@relay.test>";
// Short, because the silent cases wait it out in full. ASilentServerTimesOut also expects it as
// 300 ms in the failure text, so both change together.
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
  // One reply for the banner and one for each of the four lines in kCalloutLines, so the RCPT TO
  // reply has to stay in fourth place.
  return {Say("220 mx.relay.test ESMTP"), Say("250 mx.relay.test"), Say("250 OK"), Say(reply),
          Say("221 Bye")};
}
const std::vector<std::string> kCalloutLines = {kHelo, "MAIL FROM:<>", "RCPT TO:<x@relay.test>",
                                                "QUIT"};

// The lines of a callout after a plain greeting, on a new connection.
const std::vector<std::string> kPlainLines = {"HELO backup.test", "MAIL FROM:<>",
                                              "RCPT TO:<x@relay.test>", "QUIT"};
std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}
// Must stay below the two lists it is built from, which are initialised at run time in the order
// of their definition. The responder reports the lines of both connections as one list.
const std::vector<std::string> kCalloutThenPlain = Joined(kCalloutLines, kPlainLines);

// One row of a table. The members after want_received have defaults, so a row can stop there, but
// a row that sets again has to give want_failure first, as an empty string when no failure is
// expected.
struct Case {
  const char* name;
  std::vector<ResponderStep> script;
  int16_t want;
  std::vector<std::string> want_received;
  const char* want_failure = "";  // a part of the failure text; "" when there is none
  // The script of the second and later connections; the first one's when empty.
  std::vector<ResponderStep> again = {};
  int want_connections = 0;  // checked when not 0
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::vector<std::vector<ResponderStep>> scripts = {c.script};
    // With a single script a second connection gets the same replies again, which is how the "554
    // Refused" row is refused twice without a second script.
    if (!c.again.empty()) scripts.push_back(c.again);
    SmtpResponder responder(std::move(scripts));
    std::string failure;
    const int16_t got = CheckAddress(kServer, kAddress, SettingsFor(responder.port()), &failure);
    EXPECT_EQ(got, c.want) << c.name;
    // The whole list is compared, so a command too many, one missing or a changed order fails the
    // row even when the verdict is right.
    EXPECT_EQ(responder.received(), c.want_received) << c.name;
    // An empty expectation needs its own branch: a search for an empty string succeeds in any text
    // and would let an unexpected failure pass.
    if (*c.want_failure == '\0') {
      EXPECT_EQ(failure, "") << c.name;
    } else {
      EXPECT_NE(failure.find(c.want_failure), std::string::npos)
          << c.name << ": failure was \"" << failure << "\"";
    }
    if (c.want_connections != 0) {
      EXPECT_EQ(responder.connections(), c.want_connections) << c.name;
    }
  }
}

// The code 501 has two outcomes here: "501 Closing connection" is a verdict and ends the exchange
// after kHelo, without QUIT, while "501 Syntax: HELO hostname" leads to a plain HELO and the
// callout. The three-line banner counts as one reply, so kHelo goes out once.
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
      {"552", Callout("552 Over quota"), kAddressRefused, kCalloutLines},
      {"450", Callout("450 Mailbox busy"), kAddressDeferred, kCalloutLines},
      // Enhanced codes about the address, or a policy refusal that names it, decide at once.
      {"550 5.1.1",
       Callout("550 5.1.1 <x@relay.test>: Recipient address rejected: User unknown"),
       kAddressUnknown, kCalloutLines, "", {}, 1},
      {"554 5.1.1 (a mailbox status with another code)", Callout("554 5.1.1 No such mailbox"),
       kAddressRefused, kCalloutLines},
      {"552 5.2.2", Callout("552 5.2.2 Mailbox full"), kAddressRefused, kCalloutLines},
      {"a relay refusal naming the address",
       Callout("554 5.7.1 <X@Relay.Test>: Relay access denied"), kAddressRefused, kCalloutLines},
      {"451 4.3.0 naming the address",
       Callout("451 4.3.0 <x@relay.test>: Temporary lookup failure"), kAddressDeferred,
       kCalloutLines},
      {"450 4.2.0", Callout("450 4.2.0 Try again later"), kAddressDeferred, kCalloutLines},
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

// The same refusals as a primary server gives when it checks the greeting only at RCPT TO.
constexpr const char* kHeloInvalid =
    "501 5.5.2 <backup.test VRFY <x@relay.test>>: Helo command rejected: Invalid name";
std::vector<ResponderStep> Plain(const std::string& rcpt_reply) {
  return {Say("220 mx.relay.test ESMTP"), Say("250 mx.relay.test"), Say("250 2.1.0 Ok"),
          Say(rcpt_reply), Say("221 2.0.0 Bye")};
}

// Each first reply here leaves the address undecided, so the second connection supplies the
// verdict. kHeloInvalid quotes the address along with the greeting, but ReadRefusal tests for
// status 5.5.2 and the word helo before it looks for a mention of the address, so the reply counts
// against the greeting. The "Client host rejected" row names neither and comes out as kUnclear,
// which is asked again too.
TEST(PrimaryCheckTest, ARefusalOfTheGreetingAtRcptIsAskedAgainPlainly) {
  RunCases({
      {"a known address", Callout(kHeloInvalid), kAddressKnown, kCalloutThenPlain, "",
       Plain("250 2.1.5 Ok"), 2},
      {"an unknown address", Callout(kHeloInvalid), kAddressUnknown, kCalloutThenPlain, "",
       Plain("550 5.1.1 <x@relay.test>: Recipient address rejected: User unknown"), 2},
      {"a relay refusal naming the address", Callout(kHeloInvalid), kAddressRefused,
       kCalloutThenPlain, "", Plain("554 5.7.1 <x@relay.test>: Relay access denied"), 2},
      {"a refusal without enhanced code that names HELO",
       Callout("504 <backup.test VRFY <x@relay.test>>: Helo command rejected: need "
               "fully-qualified hostname"),
       kAddressKnown, kCalloutThenPlain, "", Plain("250 Ok"), 2},
      {"a 4xx refusal of the greeting",
       Callout("450 4.7.1 <backup.test VRFY <x@relay.test>>: Helo command rejected: Host not "
               "found"),
       kAddressUnknown, kCalloutThenPlain, "", Plain("550 No such user here"), 2},
      {"a refusal that is not about the mailbox",
       Callout("554 5.7.1 <unknown[127.0.0.1]>: Client host rejected: Access denied"),
       kAddressKnown, kCalloutThenPlain, "", Plain("250 2.1.5 Ok"), 2},
  });
}

// "553 5.7.1 <>: Sender address rejected" shows why the status matters: a bare 553 would count as
// a mailbox refusal, but ReadRefusal falls back on the code only when it has no status. The row
// whose plain connection closes expects just the first four lines, because the closing comes
// before any command of the second connection.
TEST(PrimaryCheckTest, ARefusalNotAboutTheMailboxNeverMakesTheAddressInvalid) {
  RunCases({
      // Our own name is what the server objects to: the plain greeting is refused late too.
      {"the plain greeting refused at RCPT too", Callout(kHeloInvalid), kNoVerdict,
       kCalloutThenPlain, "after a plain greeting: RCPT TO answered 504, a refusal of our greeting",
       Plain("504 5.5.2 <backup.test>: Helo command rejected: need fully-qualified hostname"), 2},
      {"the client refused", Callout(kHeloInvalid), kNoVerdict, kCalloutThenPlain,
       "after a plain greeting: RCPT TO answered 554, not about the address",
       Plain("554 5.7.1 <unknown[127.0.0.1]>: Client host rejected: Access denied"), 2},
      {"554 without enhanced code or address", Callout("554 Refused"), kNoVerdict,
       kCalloutThenPlain, "RCPT TO answered 554, not about the address", {}, 2},
      {"a 4xx about the server", Callout("451 4.3.0 Server configuration error"), kNoVerdict,
       kCalloutThenPlain, "RCPT TO answered 451, not about the address", {}, 2},
      {"the sender refused late", Callout("553 5.7.1 <>: Sender address rejected"), kNoVerdict,
       kCalloutThenPlain, "RCPT TO answered 553, not about the address", {}, 2},
      {"the plain connection closes", Callout(kHeloInvalid), kNoVerdict, kCalloutLines,
       "after a plain greeting: ", {Close()}, 2},
      // After a plain greeting on the first connection there is nothing left to try.
      {"the late refusal of a plain greeting",
       {Say("220 mx"), Say("501 Syntax: HELO hostname"), Say("250 mx"), Say("250 OK"),
        Say("501 5.5.2 <backup.test>: Helo command rejected: Invalid name"), Say("221 Bye")},
       kNoVerdict,
       {kHelo, "HELO backup.test", "MAIL FROM:<>", "RCPT TO:<x@relay.test>", "QUIT"},
       "RCPT TO answered 501, a refusal of our greeting", {}, 1},
  });
}

// A refusing banner still gets a QUIT, while a closed connection or a malformed reply ends without
// one. The MAIL FROM row plays its one script on both connections, hence the two sets of lines.
// The oversized replies fail differently: 604 characters with a line end are malformed, whereas
// 5000 bytes without one are given up as longer than 512, so reading must not wait for the line
// end.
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
      // Any refusal of the verification greeting gets a plain greeting on the same connection.
      {"HELO refused, and the plain one too",
       {Say("220 mx"), Say("550 not you"), Say("550 not you"), Say("221 Bye")},
       kNoVerdict,
       {kHelo, "HELO backup.test", "QUIT"},
       "HELO answered 550"},
      // The null sender refused after the verification greeting is asked about again plainly.
      {"MAIL FROM refused",
       {Say("220 mx"), Say("250 mx"), Say("550 no bounces"), Say("221 Bye")},
       kNoVerdict,
       {kHelo, "MAIL FROM:<>", "QUIT", "HELO backup.test", "MAIL FROM:<>", "QUIT"},
       "after a plain greeting: MAIL FROM answered 550"},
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

// Silence must lead to kNoVerdict whether it comes before the banner, at RCPT TO or inside a
// multi-line reply, where the hyphen after 220 promises a further line. No QUIT follows a timeout,
// as the expected lines show.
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
    // The lower bound shows that the wait was not cut short; the upper one, 5 times 300 ms or 1500
    // ms, leaves room for a slow machine while still catching waits that add up.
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

// The NUL row gives the length 19 outright: 14 characters of address, the NUL and 4 of RSET. Built
// from a plain C string it would end at the NUL and be an ordinary address.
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
  // Shared by all rows, so one count after the loop covers them. It would answer 250 to RCPT TO,
  // so a row that got through would not come back as kNoVerdict.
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
  // With the override gone the port comes from settings.port, which therefore has to be pointed at
  // the responder too.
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
