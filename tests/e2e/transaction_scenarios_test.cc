// Several mail transactions over one connection, as a relay sends them: what the sender, the
// recipients and the content of one message earned goes when the next transaction starts
// (MAIL FROM after the end of the data or after RSET), what the client's address and greeting
// earned stays for every message; in both tracker modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stats/statistics.h"
#include "tests/e2e/session_harness.h"

namespace vorlyn::testing {
namespace {

using stats::kBlacklistedVorlyn;
using stats::kDbl;
using stats::kTerminated;

// The header line that each scripted message sends. It has no line end, unlike the added header
// lines below, which carry their CRLF because they are compared as exact text.
constexpr const char* kDate = "Date: Mon, 14 Dec 2026 10:00:00 +0000";
constexpr const char* kXblNote = "Host blocked by Spamhaus XBL, tagging message.";
constexpr const char* kPblNote = "Host listed in Spamhaus PBL, tagging message.";
// Expected together with verdict -1 when DATA is refused; the whole reply text is compared.
constexpr const char* kPolicyFailure = "554 Site policy failure, terminating connection.";
// One finding has two wordings: the log event ends in " - tagged", the session note in a full
// stop. Both are compared exactly, so neither constant can stand in for the other.
constexpr const char* kIdenticalEvent = "Message has identical MAIL FROM and RCPT TO - tagged";
constexpr const char* kIdenticalNote = "Message has identical MAIL FROM and RCPT TO.";
constexpr const char* kDblTag = "X-BLOCKED: Blocked by dbl.spamhaus.org\r\n";
constexpr const char* kXblTag = "X-BLOCKED: Blocked by xbl.spamhaus.org\r\n";
constexpr const char* kIdenticalTag = "X-Identical: From and Rcpt identical\r\n";
constexpr const char* kComplete = "X-SMTP-Check: Complete\r\n";

// The host ends the last transaction (a no-op before the first), then MAIL FROM with the
// host's ReturnPath set to the path.
Step Mail(const char* path, const char* line) {
  // All runs the two functions in order before the event, so the handler sees the new path with
  // the old transaction already ended. This also plays RSET, for which no event fires: the next
  // Mail step does the ending.
  return {kEventMailFrom, line, 0, "",
          All({[](TestSession& s) { s.EndTransaction(); }, ReturnPath(path)})};
}
// The same on a host that keeps every header line for the whole connection.
Step MailKeepingLines(const char* path, const char* line) {
  // EndTransaction is left out, so the header lines added for the previous message are still on
  // the host when this MAIL FROM fires, and the check header has to start again in spite of them.
  return {kEventMailFrom, line, 0, "", ReturnPath(path)};
}
// The recipient count is set on the host just before the event and does not depend on the RCPT TO
// steps: Data(11) gives eleven recipients even when no RCPT TO was fired.
Step Data(int32_t recipients, int32_t verdict = 0, const char* reply = "") {
  return {kEventData, nullptr, verdict, reply,
          [recipients](TestSession& s) { s.SetRecipientCount(recipients); }};
}
// A message to one recipient, from MAIL FROM to the end of the data.
std::vector<Step> Message(Step mail, const char* recipient) {
  // The steps after MAIL FROM expect verdict 0 and an empty reply through their defaults, so this
  // suits accepted messages only; the scenario that is refused at DATA spells out Mail and Data
  // itself. The count of 1 matches the single RCPT TO.
  return {std::move(mail), {kEventRcptTo, recipient}, Data(1), {kEventHeaderLine, kDate},
          {kEventDataEnd}};
}
// Flattens the parts in order, so a lone step must be wrapped in braces, as {Close()} is. A
// failure's "step N" trace counts positions in this flat list, starting at 1.
std::vector<Step> Concat(std::vector<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Played once per connection, so what these steps reveal about the address and greeting must
// outlast every message that follows. The greeting is a parameter because one scenario sends the
// odd spelling "EHlo".
std::vector<Step> Opening(const char* greeting = "EHLO mail.client.example\r\n") {
  return {Connect(), Start(), Greet(greeting)};
}

// A DBL-listed sender, then a sender writing to itself (not listed), then a clean message.
std::vector<Step> RelayedThree(Step (*mail)(const char*, const char*) = &Mail) {
  // To find a failing step by its number: the opening is 1 to 3, the messages are 4 to 8, 9 to 13
  // and 14 to 18, and the close is 19. The listed sender comes first, so anything wrongly kept
  // would show in the two messages after it.
  return Concat({Opening(),
                 Message(mail("<x@spam.example>", "MAIL FROM:<x@spam.example>\r\n"),
                         "<bob@example.net>"),
                 Message(mail("<alice@example.net>", "MAIL FROM:<alice@example.net>\r\n"),
                         "<alice@example.net>"),
                 Message(mail("<y@foreign.example>", "MAIL FROM:<y@foreign.example>\r\n"),
                         "<bob@example.net>"),
                 {Close()}});
}

// The first transaction's identical addresses, then RSET (the host fires no event for it),
// then a message to another recipient.
std::vector<Step> ResetThenMessage(Step (*mail)(const char*, const char*)) {
  // Steps 4 and 5 are the abandoned transaction, which never reaches DATA; 6 to 10 are the full
  // message. The finding is made at once, so its note and log event stay expected, but the later
  // message must not get the identical-address tag. There is no close step, so the results are
  // compared straight after the end of the data.
  return Concat({Opening(),
                 {mail("<alice@example.net>", "MAIL FROM:<alice@example.net>\r\n"),
                  {kEventRcptTo, "<alice@example.net>"}},
                 Message(mail("<y@foreign.example>", "MAIL FROM:<y@foreign.example>\r\n"),
                         "<bob@example.net>")});
}

// Fields that a scenario leaves out keep their defaults: the tracker is installed, dravix is not,
// and the parameter is "1111111". The dns codes choose the finding: 2 for a sender domain gives
// the DBL tag, 4 for the client address the XBL note, 10 the PBL note. Header lists are exact and
// ordered, so an omitted list means that no header may be added at all. The number beside each
// header is its flag, 1 for the two "Blocked by" tags and 0 for the rest.
std::vector<Scenario> TransactionScenarios() {
  return {
      {.name = "tracker: a relay's DBL-listed sender taints neither of the next two messages",
       .dravix = true,
       .dns = {{"spam.example", 2}},
       .sessions = {{.steps = RelayedThree(),
                     .notes = {kIdenticalNote},
                     .log_events = {kIdenticalEvent},
                     .headers = {{kDblTag, 1}, {kIdenticalTag, 0}}}},
       .stats = {{kDbl, 1}, {kTerminated, 0}, {kBlacklistedVorlyn, 0}}},

      {.name = "header mode: a relay's DBL-listed sender taints neither of the next two",
       .tracker = false,
       .dravix = true,
       .dns = {{"spam.example", 2}},
       .sessions = {{.steps = RelayedThree(),
                     .notes = {kIdenticalNote},
                     .log_events = {kIdenticalEvent},
                     .headers = {{"X-SMTP-Check: N\r\n", 0},
                                 {"X-SMTP-Check: ND\r\n", 0},
                                 {kDblTag, 1},
                                 {kComplete, 0},
                                 {"X-SMTP-Check: I\r\n", 0},
                                 {"X-SMTP-Check: ID\r\n", 0},
                                 {kIdenticalTag, 0},
                                 {kComplete, 0},
                                 {"X-SMTP-Check: D\r\n", 0},
                                 {kComplete, 0}}}},
       .stats = {{kDbl, 1}, {kTerminated, 0}}},

      {.name = "tracker: the identical addresses of a reset transaction tag no later message",
       .sessions = {{.steps = ResetThenMessage(&Mail),
                     .notes = {kIdenticalNote},
                     .log_events = {kIdenticalEvent}}}},

      {.name = "header mode: the identical addresses of a reset transaction tag nothing later",
       .tracker = false,
       .sessions = {{.steps = ResetThenMessage(&Mail),
                     .notes = {kIdenticalNote},
                     .log_events = {kIdenticalEvent},
                     .headers = {{"X-SMTP-Check: I\r\n", 0},
                                 {"X-SMTP-Check: D\r\n", 0},
                                 {kComplete, 0}}}}},

      {.name = "header mode, a host keeping its lines: the check header starts again",
       .tracker = false,
       .dravix = true,
       .dns = {{kClient, 10}},
       .sessions = {{.steps = Concat({Opening(),
                                      {MailKeepingLines("<alice@example.net>",
                                                        "MAIL FROM:<alice@example.net>\r\n"),
                                       {kEventRcptTo, "<alice@example.net>"}},
                                      Message(MailKeepingLines("<bob@example.net>",
                                                               "MAIL FROM:<bob@example.net>\r\n"),
                                              "<alice@example.net>")}),
                     .notes = {kPblNote, kIdenticalNote},
                     .log_events = {kIdenticalEvent},
                     // PI loses its I at the second MAIL FROM and keeps its P.
                     .headers = {{"X-SMTP-Check: P\r\n", 0},
                                 {"X-SMTP-Check: PI\r\n", 0},
                                 {"X-SMTP-Check: P\r\n", 0},
                                 {"X-SMTP-Check: PD\r\n", 0},
                                 {"X-PBL: Listed by pbl.spamhaus.org\r\n", 0},
                                 {kComplete, 0}}}}},

      {.name = "tracker, MAIL FROM not registered: RCPT TO after a message starts afresh",
       .parameter = "1011111",
       .sessions = {{.steps = Concat({Opening(),
                                      Message(Mail("<alice@example.net>", ""),
                                              "<alice@example.net>"),
                                      Message(Mail("<y@foreign.example>", ""),
                                              "<bob@example.net>"),
                                      Message(Mail("<alice@example.net>", ""),
                                              "<alice@example.net>")}),
                     .notes = {kIdenticalNote, kIdenticalNote},
                     .log_events = {kIdenticalEvent, kIdenticalEvent},
                     .headers = {{kIdenticalTag, 0}, {kIdenticalTag, 0}}}}},

      {.name = "tracker: an XBL-listed client's every message is tagged",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.steps = Concat({Opening(),
                                      Message(Mail("<y@foreign.example>",
                                                   "MAIL FROM:<y@foreign.example>\r\n"),
                                              "<bob@example.net>"),
                                      Message(Mail("<z@foreign.example>",
                                                   "MAIL FROM:<z@foreign.example>\r\n"),
                                              "<bob@example.net>")}),
                     .notes = {kXblNote},
                     .headers = {{kXblTag, 1}, {kXblTag, 1}}}}},

      {.name = "header mode: an XBL-listed client's every message is tagged",
       .tracker = false,
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.steps = Concat({Opening(),
                                      Message(Mail("<y@foreign.example>",
                                                   "MAIL FROM:<y@foreign.example>\r\n"),
                                              "<bob@example.net>"),
                                      Message(Mail("<z@foreign.example>",
                                                   "MAIL FROM:<z@foreign.example>\r\n"),
                                              "<bob@example.net>")}),
                     .notes = {kXblNote},
                     .headers = {{"X-SMTP-Check: X\r\n", 0},
                                 {"X-SMTP-Check: XD\r\n", 0},
                                 {kXblTag, 1},
                                 {kComplete, 0},
                                 {"X-SMTP-Check: XD\r\n", 0},
                                 {kXblTag, 1},
                                 {kComplete, 0}}}}},

      {.name = "tracker: a PBL client's greeting anomaly counts in a later transaction",
       .dravix = true,
       .dns = {{kClient, 10}},
       .sessions = {{.steps = Concat({Opening("EHlo mail.client.example\r\n"),
                                      Message(Mail("<alice@example.net>",
                                                   "MAIL FROM:<alice@example.net>\r\n"),
                                              "<bob@example.net>"),
                                      {Mail("<alice@example.net>",
                                            "MAIL FROM:<alice@example.net>\r\n"),
                                       Data(11, -1, kPolicyFailure)}}),
                     .notes = {kPblNote, "Suspicious greeting - tagging message.",
                               "Too many recipients and multiple other triggers - "
                               "terminating connection."},
                     .log_events = {"Too many recipients and multiple other triggers - "
                                    "connection terminated"},
                     .headers = {{"X-PBL: Listed by pbl.spamhaus.org\r\n", 0}}}}},
  };
}

// One test covers the whole table, and the scenario name in the trace tells which entry failed.
TEST(TransactionScenarios, Table) {
  // Each scenario gets its own host, so their order does not matter. A failed ASSERT inside
  // RunScenario returns from that call only, and the loop goes on with the next scenario.
  for (const Scenario& scenario : TransactionScenarios()) RunScenario(scenario);
}

}  // namespace
}  // namespace vorlyn::testing
