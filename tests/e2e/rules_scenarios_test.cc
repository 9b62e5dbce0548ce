// Sessions under the [Rules] and [Exceptions] settings of "vorlyn.ini": rules observed (alone,
// all at once, or through the host's own observe mode) and the shadow blacklist they leave,
// rules switched off, the exceptions that win, refusals kept for the first RCPT TO, and the
// submission ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/rules.h"
#include "stats/statistics.h"
#include "tests/e2e/session_harness.h"

namespace vorlyn::testing {
namespace {

using settings::Rule;
using stats::kBlacklistedVorlyn;
using stats::kTerminated;
using stats::kWouldBeRefused;

// The statistic of an observed rule is found by offset: the enumerator's value added to
// kObservedFirst, so an enumerator of value 2 is read at kObservedFirst + 2. The order of the Rule
// enumerators and the block of statistics must therefore stay in step; reordering one alone makes
// the expectations below read another rule's count.
constexpr int32_t Observed(Rule rule) { return stats::kObservedFirst + static_cast<int32_t>(rule); }

// The address literal is the server's own address, which is what makes the greeting forged. The
// scenarios that must not trip the rule use Greet() without an argument or a host name instead.
constexpr const char* kForgedGreeting = "EHLO [11.22.33.44]\r\n";
// The same text is repeated inside kForgedObserved and in the -3 note of the scenario without the
// tracker, so a change of wording has to be made in all three places.
constexpr const char* kForgedReply = "551 Rejected due to fraudulent greeting";
// An observed refusal leaves a note that names the rule, the verdict it would have given and the
// reply the client would have seen. The verdict is part of the text: this one fits sessions that
// fire Start(), while the scenario without the tracker expects -3 and spells out its own string.
constexpr const char* kForgedObserved =
    "observe: ForgedGreeting verdict -2 carried out as continue: 551 Rejected due to fraudulent "
    "greeting";
// This note is expected when the forgery is observed, switched off, excepted or kept for RCPT TO,
// so it does not depend on the rule refusing anyone.
constexpr const char* kForgedTag = "Forged IP - tagging message.";
// One refusal is recorded twice in different words: this text is matched under log_events, and
// kForgedNote under the session's notes. They are not interchangeable.
constexpr const char* kForgedEvent =
    "Host with forged greeting - connection terminated and host added to blacklist";
constexpr const char* kForgedNote =
    "Host with forged greeting, connection dropped and host added to blacklist.";
// Given to the client whichever stage refuses it, at HELO or, with EnforceAt=recipient, at RCPT
// TO.
constexpr const char* kSblReply = "551 Rejected, blocked by sbl.spamhaus.org";
constexpr const char* kSblEvent =
    "Host blocked by Spamhaus SBL - connection terminated and host added to short-term blacklist";
constexpr const char* kSblNote =
    "Host blocked by Spamhaus SBL, connection dropped and host blacklisted.";
// The first half of a pair: a kept refusal is later followed by a note that it was given at RCPT
// TO, or that it was not given and why.
constexpr const char* kSblKept = "SblAtGreeting refusal at HELO kept for the first RCPT TO.";

// Sets only the event and its line, for a sender that needs no special reply or session state.
// Where a rule looks at the return path, the scenario writes the Step out in full and passes
// ReturnPath as its last member.
Step Mail(const char* line) { return {kEventMailFrom, line}; }
Step Rcpt(const char* address, int32_t verdict = 0, const char* reply = "") {
  return {kEventRcptTo, address, verdict, reply};
}

// One forged greeting observed, then a second connection from the same client.
std::vector<SessionScript> ObservedForgery() {
  // The second session greets honestly and still gets a "would be refused" note, so the note can
  // only come from what the first one left on the shadow list. That gives one observed rule and
  // one would-be refusal, the counts both users of this script expect.
  return {{.steps = {Connect(), Start(), Greet(kForgedGreeting)},
           .notes = {kForgedObserved, kForgedTag}},
          {.steps = {Connect(), Start(), Greet("EHLO mail.client.example\r\n")},
           .notes = {"would be refused: blacklisted by ForgedGreeting at *"}}};
}

// Each scenario pairs a setting with the counts it must leave. Observing keeps kTerminated at 0
// yet feeds the shadow list, while a rule that is off leaves no trace there: the second session
// has no note and kWouldBeRefused stays 0. ForgedGreeting=off also shows that a rule's own line
// wins over Mode=observe. In the mixed scenario the enforced SBL rule ends the session at HELO
// with -2, so no observed forgery is noted after it.
std::vector<Scenario> ObserveScenarios() {
  // Designated initializers must follow the order in which the members are declared, so a new
  // setting goes in its declared place, for example tracker before sessions and vorlyn_ini before
  // host_observe.
  return {
      {.name = "an observed forged greeting lists nobody; the next connect would be refused",
       .sessions = ObservedForgery(),
       .stats = {{Observed(Rule::kForgedGreeting), 1},
                 {kWouldBeRefused, 1},
                 {kBlacklistedVorlyn, 0},
                 {kTerminated, 0}},
       .log_has = {"Vorlyn: Rules ForgedGreeting=observe"},
       .vorlyn_ini = "[Rules]\nForgedGreeting=observe\n"},

      {.name = "the host's observe mode observes the plug-in's rules the same way",
       .sessions = ObservedForgery(),
       .stats = {{Observed(Rule::kForgedGreeting), 1}, {kWouldBeRefused, 1}, {kTerminated, 0}},
       .log_has = {"Vorlyn: The host runs in observe mode: every rule that is on is observed"},
       .host_observe = true},

      {.name = "without the tracker an observed -3 still goes to the shadow list",
       .tracker = false,
       .sessions = {{.steps = {Connect(), Greet(kForgedGreeting)},
                     .notes = {"observe: ForgedGreeting verdict -3 carried out as continue: 551 "
                               "Rejected due to fraudulent greeting",
                               kForgedTag},
                     .headers = {{"X-SMTP-Check: H\r\n", 0}}},
                    {.steps = {Connect()},
                     .notes = {"would be refused: blacklisted by ForgedGreeting at *"}}},
       .stats = {{Observed(Rule::kForgedGreeting), 1}, {kWouldBeRefused, 1}},
       .vorlyn_ini = "[Rules]\nForgedGreeting=observe\n"},

      {.name = "other rules stay enforced beside an observed one",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions = {{.steps = {Connect(), Start(), {kEventHelo, kForgedGreeting, -2, kSblReply}},
                     .notes = {kSblNote},
                     .log_events = {kSblEvent}}},
       .stats = {{kBlacklistedVorlyn, 1}},
       .vorlyn_ini = "[Rules]\nForgedGreeting=observe\n"},

      {.name = "a rule that is off does not run",
       .sessions = {{.steps = {Connect(), Start(), Greet(kForgedGreeting)}, .notes = {kForgedTag}},
                    {.steps = {Connect(), Start(), Greet()}}},
       .stats = {{kTerminated, 0}, {kWouldBeRefused, 0}},
       .vorlyn_ini = "[Rules]\nMode=observe\nForgedGreeting=off\n"},
  };
}

// The list is built once, and the temporary vector lives until the loop ends, so the reference to
// each scenario stays valid while it runs.
TEST(RulesScenarios, Observe) {
  for (const Scenario& s : ObserveScenarios()) RunScenario(s);
}

// An SBL-listed client that greets with the server's own address, sends a broken sender, an
// unknown recipient and a big message to eleven recipients: five rules would refuse it.
TEST(RulesScenarios, ModeObserveLetsFiveRefusalsThrough) {
  // Each verdict is carried out as continue, so the session gets past HELO, where an enforced SBL
  // refusal would have ended it, and reaches the data. Both HELO rules leave a note, which shows
  // that an observed refusal does not stop the next rule from running. The first three verdicts
  // would have been -2 and the last two -1; each rule's count is 1, and nothing is terminated or
  // blacklisted.
  RunScenario(
      {.name = "Mode=observe",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions = {{.steps = {Connect(),
                               Start(),
                               Greet(kForgedGreeting),
                               Mail("MAIL FROM: <broken\r\n"),
                               {kEventRcptTo, "<nobody@example.net>", 0, "", ReturnPath("<>")},
                               {kEventData, nullptr, 0, "",
                                [](TestSession& s) {
                                  // The count is set on the session directly, because the script
                                  // fires a single RCPT TO. It must be in place when the data
                                  // event is judged.
                                  s.SetRecipientCount(11);
                                  // The MassMailing reply names both size and recipient count, so
                                  // the step sets both.
                                  s.SetMessageSize(6000000);
                                }}},
                     .notes = {"observe: SblAtGreeting verdict -2 carried out as continue: 551 "
                               "Rejected, blocked by sbl.spamhaus.org",
                               kForgedObserved, kForgedTag,
                               "observe: SenderPath verdict -2 carried out as continue: 554 "
                               "Sender address error, terminating connection.",
                               "observe: BadRecipients verdict -1 carried out as continue: 550 "
                               "User <nobody@example.net> not known at this site.",
                               "observe: MassMailing verdict -1 carried out as continue: 554 "
                               "Message size and recipient count exceed site policy."}}},
       .stats = {{Observed(Rule::kSblAtGreeting), 1},
                 {Observed(Rule::kForgedGreeting), 1},
                 {Observed(Rule::kSenderPath), 1},
                 {Observed(Rule::kBadRecipients), 1},
                 {Observed(Rule::kMassMailing), 1},
                 {kTerminated, 0},
                 {kBlacklistedVorlyn, 0}},
       .vorlyn_ini = "[Rules]\nMode=observe\n"});
}

// A refusal found at HELO is held until a recipient that is no exception arrives. In the first
// scenario postmaster passes, bob gets -2 with the SBL reply, and the next connect is refused too:
// kTerminated is 2, one at RCPT TO and one at connect, with one blacklisting. The client is listed
// when the refusal is given, not when it is kept; the client that authenticates is never listed,
// and its second session connects normally.
std::vector<Scenario> RecipientStageScenarios() {
  const char* ini = "[Rules]\nEnforceAt=recipient\n[Exceptions]\nSenders=*@friend.example\n";
  return {
      {.name = "EnforceAt=recipient: postmaster is accepted, another user gets the SBL reply",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions =
           {{.steps = {Connect(), Start(), Greet(), Mail("MAIL FROM:<x@foreign.example>\r\n"),
                       Rcpt("<postmaster@example.net>"), Rcpt("<bob@example.net>", -2, kSblReply)},
             .notes = {kSblKept, "Recipient is an exception - accepted.",
                       "SblAtGreeting refusal from HELO given at RCPT TO.", kSblNote},
             .log_events = {kSblEvent}},
            {.steps = {Connect(-2)}}},
       .stats = {{kBlacklistedVorlyn, 1}, {kTerminated, 2}},
       .vorlyn_ini = ini},

      {.name = "EnforceAt=recipient: a client that authenticated is not refused",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions = {{.port = 587,
                     .steps = {Connect(),
                               Start(),
                               Greet(),
                               {kEventAuth, nullptr, 0, "",
                                [](TestSession& s) { s.SetHostFlags(kFlagEsmtp | kFlagAuth); }},
                               Mail("MAIL FROM:<bob@example.net>\r\n"),
                               Rcpt("<x@foreign.example>")},
                     .notes = {kSblKept,
                               "SblAtGreeting refusal from HELO not given: the client "
                               "authenticated."}},
                    {.steps = {Connect(), Start()}}},
       .stats = {{kBlacklistedVorlyn, 0}, {kTerminated, 0}},
       .vorlyn_ini = ini},

      {.name = "EnforceAt=recipient: an excepted sender is not refused",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions = {{.steps = {Connect(),
                               Start(),
                               Greet(),
                               {kEventMailFrom, "MAIL FROM:<ann@friend.example>\r\n", 0, "",
                                ReturnPath("<ann@friend.example>")},
                               Rcpt("<bob@example.net>")},
                     .notes = {kSblKept,
                               "SblAtGreeting refusal from HELO not given: the sender is an "
                               "exception."}}},
       .stats = {{kBlacklistedVorlyn, 0}},
       .vorlyn_ini = ini},

      {.name = "EnforceAt=recipient: a forged greeting is refused at RCPT with its own reply",
       .sessions = {{.steps = {Connect(), Start(), Greet(kForgedGreeting),
                               Mail("MAIL FROM:<x@foreign.example>\r\n"),
                               Rcpt("<bob@example.net>", -2, kForgedReply)},
                     .notes = {"ForgedGreeting refusal at HELO kept for the first RCPT TO.",
                               kForgedTag, "ForgedGreeting refusal from HELO given at RCPT TO.",
                               kForgedNote},
                     .log_events = {kForgedEvent}}},
       .stats = {{kBlacklistedVorlyn, 1}},
       .vorlyn_ini = ini},

      {.name = "EnforceAt=recipient: a blacklisted client is still refused at connect",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions =
           {{.steps = {Connect(), Start(), Greet(), Mail("MAIL FROM:<x@foreign.example>\r\n"),
                       Rcpt("<bob@example.net>", -2, kSblReply)},
             .notes = {kSblKept, "SblAtGreeting refusal from HELO given at RCPT TO.", kSblNote},
             .log_events = {kSblEvent}},
            {.steps = {Connect(-2)}}},
       .vorlyn_ini = ini},
  };
}

TEST(RulesScenarios, EnforceAtRecipient) {
  for (const Scenario& s : RecipientStageScenarios()) RunScenario(s);
}

std::vector<Scenario> ExceptionScenarios() {
  return {
      {.name = "no rule refuses an excepted client",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions = {{.steps = {Connect(), Start(), Greet(kForgedGreeting)},
                     .notes = {"SblAtGreeting refusal not given: the client is an exception.",
                               "ForgedGreeting refusal not given: the client is an exception.",
                               kForgedTag}}},
       .stats = {{kBlacklistedVorlyn, 0}, {kTerminated, 0}},
       .vorlyn_ini = "[Exceptions]\nClients=11.12.13.0/24\n"},

      {.name = "an excepted recipient does not save the others",
       .sessions = {{.steps = {Connect(),
                               Start(),
                               Greet(),
                               {kEventMailFrom, "MAIL FROM:<>\r\n", 0, "", ReturnPath("<>")},
                               Rcpt("<abuse@example.net>"),
                               Rcpt("<nobody@example.net>", -1,
                                    "550 User <nobody@example.net> not known at this site.")},
                     .notes = {"Recipient is an exception - accepted.",
                               "No such mailbox - rejecting RCPT."},
                     .log_events = {"No such mailbox - RCPT rejected"}}}},

      {.name = "a message to excepted recipients only is not refused at the data",
       .sessions = {{.steps = {Connect(),
                               Start(),
                               Greet(),
                               Mail("MAIL FROM:<x@foreign.example>\r\n"),
                               Rcpt("<postmaster@example.net>"),
                               {kEventData, nullptr, 0, "",
                                [](TestSession& s) {
                                  // One recipient here and one bad recipient at the end of the
                                  // data: every recipient counts as bad, which would bring a
                                  // BadRecipients refusal were the only one not an exception.
                                  s.SetRecipientCount(1);
                                  s.SetMessageSize(1);
                                }},
                               {kEventDataEnd, nullptr, 0, "",
                                [](TestSession& s) { s.SetBadRecipientCount(1); }}},
                     .notes = {"Recipient is an exception - accepted.",
                               "BadRecipients refusal not given: every recipient is an "
                               "exception."},
                     .bad_recipients = 1}}},
  };
}

TEST(RulesScenarios, Exceptions) {
  for (const Scenario& s : ExceptionScenarios()) RunScenario(s);
}

// The same forged greeting passes on port 8025 and is refused on 587, so the setting replaces the
// list of ports instead of adding to it. The refused session comes last because it puts the client
// on the blacklist, which could turn away a later connect.
TEST(RulesScenarios, SubmissionPortsAreASetting) {
  RunScenario(
      {.name = "SubmissionPorts=8025",
       .sessions = {{.port = 8025, .steps = {Connect(), Start(), Greet(kForgedGreeting)}},
                    {.port = 587,
                     .steps = {Connect(), Start(), {kEventHelo, kForgedGreeting, -2, kForgedReply}},
                     .notes = {kForgedNote},
                     .log_events = {kForgedEvent}}},
       .vorlyn_ini = "[Rules]\nSubmissionPorts=8025\n"});
}

}  // namespace
}  // namespace vorlyn::testing
