// Sessions through MAIL FROM and RCPT TO: the sender's path and domain, the compliance
// exceptions, identical addresses, unknown and unacceptable recipients, the primary server's
// verdicts, each combined with the blocklist evidence the connection has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stats/statistics.h"
#include "tests/e2e/session_harness.h"

namespace vorlyn::testing {
namespace {

using stats::kBlacklistedShortTerm;
using stats::kBlacklistedVorlyn;
using stats::kDbl;
using stats::kPbl;
using stats::kTerminated;

// This note stands first in each list that has it: the listing is noted before MAIL FROM or RCPT
// TO is judged, and in one scenario even before the note on an odd greeting.
constexpr const char* kXblNote = "Host blocked by Spamhaus XBL, tagging message.";
// On its own a PBL listing does not end the session. It leads to a refusal when joined by a
// DBL-listed sender, a bad return path on port 25, identical addresses or a suspicious sender
// without ESMTP.
constexpr const char* kPblNote = "Host listed in Spamhaus PBL, tagging message.";
// Only the log line is shared. The note that goes with it ends without a full stop when MAIL FROM
// is refused and with one when RCPT TO is, so the scenarios spell it out.
constexpr const char* kMultipleEvent =
    "Blacklist hit with multiple other triggers - connection terminated";
// Given for a refused MAIL FROM and also for a refused RCPT TO when the fault lies with the
// sender, such as a bad return path. When a blocklist hit contributes to a refusal at MAIL FROM,
// the client gets the 551 reply naming that list instead.
constexpr const char* kSenderError = "554 Sender address error, terminating connection.";
constexpr const char* kBadSenderEvent = "Bad MAIL FROM - connection terminated";
constexpr const char* kBadSenderNote = "Bad MAIL FROM - terminating connection.";
// Takes the place of kBadSenderEvent on the sixth bad sender. The words "short-term blacklist"
// stand in both modes, although with the tracker the entry is counted under kBlacklistedVorlyn.
constexpr const char* kRepeatEvent =
    "Multiple bad MAIL FROM - connection terminated and host added to short-term blacklist";
// The note changes while the reply stays kSenderError, so the client cannot tell from the reply
// that it has been blacklisted.
constexpr const char* kRepeatNote =
    "Multiple bad MAIL FROM, connection dropped and host blacklisted.";
// Goes with verdict -1, which refuses the one recipient and is not counted as a termination: the
// scenario without ESMTP expects kTerminated to stay 0. The reply quotes the recipient, so it is
// written out in each scenario.
constexpr const char* kUnknownEvent = "No such mailbox - RCPT rejected";
constexpr const char* kUnknownNote = "No such mailbox - rejecting RCPT.";

Step Mail(const char* line, int32_t verdict = 0, const char* reply = "") {
  return {kEventMailFrom, line, verdict, reply};
}
// Unlike Mail, this takes the bare address in angle brackets and not the command. A verdict of -1
// refuses the recipient, -2 drops the connection.
Step Rcpt(const char* address, int32_t verdict = 0, const char* reply = "") {
  return {kEventRcptTo, address, verdict, reply};
}
// MAIL FROM with the host's ReturnPath set to the command's path.
Step MailAs(const char* path, const char* line, int32_t verdict = 0, const char* reply = "") {
  // The path and the line are passed on separately, and nothing here checks that they agree, so a
  // scenario must write the same address in both. The identical-address scenarios depend on the
  // path set here, which the later RCPT TO is compared with.
  return {kEventMailFrom, line, verdict, reply, ReturnPath(path)};
}

// The same flaw in MAIL FROM has different outcomes depending on the other evidence. "MAIL From:"
// from an XBL-listed client is only tagged on an ESMTP session, but is dropped when .flags is 0 or
// when the greeting was already odd. A path that is bad outright needs no such help: with an XBL
// or DBL listing it is refused and the client is blacklisted. A PBL listing together with a DBL
// listing drops the connection but adds no blacklist entry, which the expected 0 for
// kBlacklistedVorlyn pins down.
std::vector<Scenario> SenderScenarios() {
  // The .dns entries are keyed by client or by sender domain. For the client 5 and 6 stand for XBL
  // and 10 and 11 for PBL; for a domain 2 and 4 count as DBL and 3 does not, so the last scenario
  // ends in the plain bad-sender refusal with kDbl at 0. The XBL scenario with a bad path ends
  // with 2 terminated, the refused MAIL FROM and the refused connect after it; the sweep then
  // removes the 30-minute entry and the last connect is let in.
  return {
      {.name = "an authenticated session's MAIL FROM is not judged",
       .sessions = {{.flags = kFlagAuth | kFlagEsmtp,
                     .steps = {Connect(), Start(), Greet(), Mail("MAIL FROM: <broken\r\n")}}}},

      {.name = "a compliance exception earns W; its DBL listing no longer counts here",
       .dravix = true,
       .dns = {{"partner.example", 2}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<x@partner.example>", "MAIL FROM:<x@partner.example>\r\n"),
                               Rcpt("<bob@example.net>"),
                               {kEventData, nullptr, 0, "",
                                [](TestSession& s) { s.SetRecipientCount(1); }},
                               {kEventHeaderLine, "Date: Mon, 14 Dec 2026 10:00:00 +0000"},
                               {kEventHeaderLine, "From: SALES TEAM <x@partner.example>"},
                               {kEventHeaderLine, "Subject: "},
                               {kEventDataEnd}},
                     .notes = {"Sender address whitelisted, tagging message."},
                     // Trigger N stays for the end of the message.
                     .headers = {{"X-BLOCKED: Blocked by dbl.spamhaus.org\r\n", 1}}}},
       .stats = {{kDbl, 1}}},

      {.name = "a PBL-listed client with a DBL-listed sender is dropped",
       .dravix = true,
       .dns = {{kClient, 10}, {"spam.example", 2}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               Mail("MAIL FROM:<a@spam.example>\r\n", -2,
                                    "551 Rejected, blocked by dbl.spamhaus.org")},
                     .notes = {kPblNote, "Blacklist hit with multiple other triggers - "
                                         "terminating connection"},
                     .log_events = {kMultipleEvent}}},
       .stats = {{kTerminated, 1}, {kPbl, 1}, {kDbl, 1}, {kBlacklistedVorlyn, 0}}},

      {.name = "a PBL-listed client with a non-local sender gets the X-BLOCKED line",
       .dravix = true,
       .dns = {{kClient, 11}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<a@foreign.example>", "MAIL FROM:<a@foreign.example>\r\n"),
                               Rcpt("<bob@example.net>"), {kEventData}, {kEventDataEnd}},
                     .notes = {kPblNote,
                               "PBL hit and non-local MAIL FROM, adding X-BLOCKED header."},
                     .headers = {{"X-BLOCKED: Blocked due to pbl.spamhaus.org listing\r\n", 0},
                                 {"X-PBL: Listed by pbl.spamhaus.org\r\n", 0}}}}},

      {.name = "a PBL-listed client with a local sender gets no X-BLOCKED line",
       .dravix = true,
       .dns = {{kClient, 11}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               Mail("MAIL FROM:<alice@example.net>\r\n")},
                     .notes = {kPblNote}}}},

      {.name = "a suspicious sender on an ESMTP session with XBL only is tagged R",
       .dravix = true,
       .dns = {{kClient, 5}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               Mail("MAIL From:<a@foreign.example>\r\n")},
                     .notes = {kXblNote, "Suspicious MAIL FROM, tagging message."}}}},

      {.name = "a suspicious sender with XBL is dropped when the session is not ESMTP",
       .dravix = true,
       .dns = {{kClient, 5}},
       .sessions = {{.flags = 0,
                     .steps = {Connect(), Start(), Greet(),
                               Mail("MAIL From:<a@foreign.example>\r\n", -2,
                                    "551 Rejected, blocked by xbl.spamhaus.org")},
                     .notes = {kXblNote, "Blacklist hit with multiple other triggers - "
                                         "terminating connection"},
                     .log_events = {kMultipleEvent}}}},

      {.name = "a suspicious sender with XBL is dropped after an odd greeting",
       .dravix = true,
       .dns = {{kClient, 5}},
       .sessions = {{.steps = {Connect(), Start(), Greet("EHLO mailhost\r\n"),
                               Mail("mail from:<a@foreign.example>\r\n", -2,
                                    "551 Rejected, blocked by xbl.spamhaus.org")},
                     .notes = {kXblNote, "Unqualified hostname - tagging message.",
                               "Blacklist hit with multiple other triggers - terminating "
                               "connection"},
                     .log_events = {kMultipleEvent}}}},

      {.name = "a bad sender path from an XBL-listed client: blacklisted for 30 minutes",
       .dravix = true,
       .dns = {{kClient, 6}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               Mail("MAIL FROM: <a@foreign.example>\r\n", -2,
                                    "551 Rejected, blocked by xbl.spamhaus.org")},
                     .notes = {kXblNote, "Bad MAIL FROM, connection dropped and host "
                                         "blacklisted."},
                     .log_events = {"Host blocked by Spamhaus XBL and bad MAIL FROM - "
                                    "connection terminated and host added to short-term "
                                    "blacklist"}},
                    {.steps = {Connect(-2)}},
                    SweepSession(3600001),
                    {.steps = {Connect()}}},
       .stats = {{kBlacklistedVorlyn, 1}, {kTerminated, 2}},
       .log_has = {"Blacklist refreshed, 1 items removed, 0 remaining."}},

      {.name = "a bad sender path in a DBL-listed domain, without the tracker",
       .tracker = false,
       .dravix = true,
       .dns = {{"spam.example", 4}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               Mail("MAIL FROM:<a..b@spam.example>\r\n", -3,
                                    "551 Rejected, blocked by dbl.spamhaus.org")},
                     .notes = {"Bad MAIL FROM, connection dropped and host blacklisted."},
                     .log_events = {"Host blocked by Spamhaus DBL and bad MAIL FROM - "
                                    "connection terminated and host added to short-term "
                                    "blacklist"},
                     // Without the tracker the trigger is a header line.
                     .headers = {{"X-SMTP-Check: N\r\n", 0}}}},
       .stats = {{kBlacklistedShortTerm, 1}, {kDbl, 1}}},

      {.name = "code 3 for a sender domain is not a DBL listing",
       .dravix = true,
       .dns = {{"odd.example", 3}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               Mail("MAIL FROM:<a..b@odd.example>\r\n", -2, kSenderError)},
                     .notes = {kBadSenderNote},
                     .log_events = {kBadSenderEvent}}},
       .stats = {{kDbl, 0}}},
  };
}

// The table judges a bad sender by what else is known in that session. What a client's repeated
// bad senders add up to is tested separately below, in both modes.
TEST(SenderScenarios, Table) {
  for (const Scenario& scenario : SenderScenarios()) RunScenario(scenario);
}

// A local-looking sender that does not exist, from the same client, session after session.
std::vector<SessionScript> BadSenderSessions(int32_t last_verdict) {
  // example.net is one of the local domains, as its known users alice and bob show, so an unknown
  // name in it makes the sender bad without a blocklist hit. The connect and the greeting are
  // expected to pass each time, so a client is not shut out while its failures are still being
  // counted.
  const SessionScript bad = {
      .steps = {Connect(), Start(), Greet(),
                Mail("MAIL FROM:<nobody@example.net>\r\n", -2, kSenderError)},
      .notes = {kBadSenderNote},
      .log_events = {kBadSenderEvent}};
  // Five refusals are the most that go without a blacklist entry, and the session appended next
  // must be the sixth. Fewer copies would make its expected note and log line wrong.
  std::vector<SessionScript> sessions(5, bad);
  // The command and the reply are the same as before; only the note, the log line and the verdict
  // may change. The verdict is a parameter because the plug-in blacklists the client itself with
  // the tracker and asks the host to without it.
  sessions.push_back(
      {.steps = {Connect(), Start(), Greet(),
                 Mail("MAIL FROM:<nobody@example.net>\r\n", last_verdict, kSenderError)},
       .notes = {kRepeatNote},
       .log_events = {kRepeatEvent}});
  return sessions;
}

// The note and the log line are the same with and without the tracker, so this test tells the two
// modes apart by the last verdict and by which blacklist counter goes up.
TEST(SenderScenarios, RepeatedBadSendersAreBlacklisted) {
  std::vector<SessionScript> tracked = BadSenderSessions(-2);
  // Proves the entry by its effect: a seventh session is refused at connect. No note is expected,
  // because .verbose is not set.
  tracked.push_back({.steps = {Connect(-2)}});
  // The 7 terminated are the five plain refusals, the one that blacklists and the refused connect.
  // kBlacklistedVorlyn is 1, because refusing a listed client adds no second entry.
  RunScenario({.name = "with the tracker",
               .sessions = tracked,
               .stats = {{kTerminated, 7}, {kBlacklistedVorlyn, 1}}});
  // Here 6 are terminated: five with -2 and the last with -3. There is no seventh connect to
  // check, since blacklisting is left to the host in this mode.
  RunScenario({.name = "without the tracker",
               .tracker = false,
               .sessions = BadSenderSessions(-3),
               .stats = {{kTerminated, 6}, {kBlacklistedShortTerm, 1}}});
}

std::vector<Scenario> RecipientScenarios() {
  // Shared by two refusals: identical addresses that belong to no local user, and identical
  // addresses of a known local user on a connection that already carries the X-BLOCKED line. With
  // an XBL or DBL listing the 551 reply is expected instead.
  const char* const same_reply = "554 Suspected sender spoofing, terminating connection.";
  // Needs both a malformed recipient and a blocklist hit. The connection is dropped but the client
  // is not blacklisted, hence the expected 0 for kBlacklistedVorlyn.
  const char* const policy_reply = "554 Site policy failure, terminating connection.";
  // The second character of .parameter switches MAIL FROM handling and the third the check for
  // identical addresses. With "1011111" no MAIL FROM step is played, so a bad return path, set in
  // the RCPT TO step itself, is first judged there: -2 with an XBL listing, -2 with PBL on port
  // 25, only a tag with PBL on port 587. In the line-break scenario the carriage return and the
  // line feed each become a space, which is why the reply has two before "250 OK". Repeating an
  // identical address gives one tag, and repeating an accepted relay address hits the cache.
  return {
      {.name = "an exempt session's recipients are not judged",
       .sessions = {{.flags = kFlagExempt,
                     .steps = {Connect(), Start(), Rcpt("<.bad@example.net>")}}}},

      {.name = "identical sender and recipient, a known local user: tagged I once",
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<alice@example.net>", "MAIL FROM:<alice@example.net>\r\n"),
                               Rcpt("<alice@example.net>"), Rcpt("<alice@example.net>"),
                               Rcpt("<bob@example.net>"), {kEventData}, {kEventDataEnd}},
                     .notes = {"Message has identical MAIL FROM and RCPT TO."},
                     .log_events = {"Message has identical MAIL FROM and RCPT TO - tagged"},
                     .headers = {{"X-Identical: From and Rcpt identical\r\n", 0}}}}},

      {.name = "identical addresses are not checked with the switch off",
       .parameter = "1101111",
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<alice@example.net>", "MAIL FROM:<alice@example.net>\r\n"),
                               Rcpt("<alice@example.net>"), {kEventDataEnd}}}}},

      {.name = "the same local part in another domain from an XBL-listed client",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<alice@foreign.example>",
                                      "MAIL FROM:<alice@foreign.example>\r\n"),
                               Rcpt("<alice@example.net>", -2,
                                    "551 Rejected, blocked by xbl.spamhaus.org")},
                     .notes = {kXblNote, "XBL hit and From/Rcpt same, connection dropped and "
                                         "host blacklisted."},
                     .log_events = {"Host blocked by Spamhaus XBL and From/Rcpt same - "
                                    "connection terminated and host added to short-term "
                                    "blacklist"}}},
       .stats = {{kBlacklistedVorlyn, 1}}},

      {.name = "identical addresses in a DBL-listed domain",
       .dravix = true,
       .dns = {{"spam.example", 5}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<joe@spam.example>", "MAIL FROM:<joe@spam.example>\r\n"),
                               Rcpt("<joe@spam.example>", -2,
                                    "551 Rejected, blocked by dbl.spamhaus.org")},
                     .notes = {"DBL hit and From/Rcpt same, connection dropped and host "
                               "blacklisted."},
                     .log_events = {"Host blocked by Spamhaus DBL and From/Rcpt same - "
                                    "connection terminated and host added to short-term "
                                    "blacklist"}}}},

      {.name = "identical addresses that are no local user: spoofing",
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<x@foreign.example>", "MAIL FROM:<x@foreign.example>\r\n"),
                               Rcpt("<x@foreign.example>", -2, same_reply)},
                     .notes = {"From/Rcpt same but not valid local user - terminating "
                               "connection."},
                     .log_events = {"From/Rcpt same but not valid local user - connection "
                                    "terminated and host added to short-term blacklist"}}},
       .stats = {{kBlacklistedVorlyn, 1}, {kTerminated, 1}}},

      {.name = "an unknown local user on a clean ESMTP session is counted",
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<x@foreign.example>", "MAIL FROM:<x@foreign.example>\r\n"),
                               Rcpt("<carol@example.net>"), Rcpt("<dave@example.net>")},
                     .notes = {"Incrementing bad RCPT count.", "Incrementing bad RCPT count."},
                     .log_events = {"No such mailbox - bad RCPT count incremented",
                                    "No such mailbox - bad RCPT count incremented"},
                     .bad_recipients = 2}}},

      {.name = "an unknown local user is refused when the session is not ESMTP",
       .sessions = {{.flags = 0,
                     .steps = {Connect(), Start(), Greet(),
                               MailAs("<x@foreign.example>", "MAIL FROM:<x@foreign.example>\r\n"),
                               Rcpt("<carol@example.net>", -1,
                                    "550 User <carol@example.net> not known at this site.")},
                     .notes = {kUnknownNote},
                     .log_events = {kUnknownEvent}}},
       .stats = {{kTerminated, 0}}},

      {.name = "an unknown local user is refused for a null return path",
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<>", "MAIL FROM:<>\r\n"),
                               Rcpt("<carol@example.net>", -1,
                                    "550 User <carol@example.net> not known at this site.")},
                     .notes = {kUnknownNote},
                     .log_events = {kUnknownEvent}}}},

      {.name = "a recipient's line breaks cannot end the reply early",
       .sessions = {{.flags = 0,
                     .steps = {Connect(), Start(), Greet(),
                               MailAs("<x@foreign.example>", "MAIL FROM:<x@foreign.example>\r\n"),
                               Rcpt("<carol@example.net>\r\n250 OK", -1,
                                    "550 User <carol@example.net>  250 OK not known at this "
                                    "site.")},
                     .notes = {kUnknownNote},
                     .log_events = {kUnknownEvent}}}},

      {.name = "an unacceptable recipient on a blocked connection is dropped",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<x@foreign.example>", "MAIL FROM:<x@foreign.example>\r\n"),
                               Rcpt("<.bad@example.net>", -2, policy_reply)},
                     .notes = {kXblNote, "Blacklist hit and bad RCPT - terminating connection."},
                     .log_events = {"Blacklist hit and bad RCPT - connection terminated"}}},
       .stats = {{kTerminated, 1}, {kBlacklistedVorlyn, 0}}},

      {.name = "an unacceptable recipient on a clean connection is refused",
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<x@foreign.example>", "MAIL FROM:<x@foreign.example>\r\n"),
                               Rcpt("<a..b@example.net>", -1,
                                    "550 User <a..b@example.net> not known at this site.")},
                     .notes = {kUnknownNote},
                     .log_events = {kUnknownEvent}}}},

      {.name = "a recipient outside our domains on a clean connection passes uncounted",
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<x@foreign.example>", "MAIL FROM:<x@foreign.example>\r\n"),
                               Rcpt("<y@elsewhere.example>")}}}},

      {.name = "a bad return path with blocklist evidence, authenticated session",
       .parameter = "1011111",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.flags = kFlagAuth | kFlagEsmtp,
                     .steps = {Connect(), Start(), Greet(),
                               {kEventRcptTo, "<bob@example.net>", 0, "",
                                ReturnPath("<broken address>")}},
                     .notes = {kXblNote}}}},

      {.name = "a bad return path with blocklist evidence: dropped and blacklisted",
       .parameter = "1011111",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               {kEventRcptTo, "<bob@example.net>", -2, kSenderError,
                                ReturnPath("<broken address>")}},
                     .notes = {kXblNote,
                               "Blacklist hit and bad return_path - terminating connection."},
                     .log_events = {"Blacklist hit and bad return_path - connection terminated"}}},
       .stats = {{kBlacklistedVorlyn, 1}, {kTerminated, 1}}},

      {.name = "a bad return path from a PBL-listed client: dropped on port 25",
       .parameter = "1011111",
       .dravix = true,
       .dns = {{kClient, 10}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               {kEventRcptTo, "<bob@example.net>", -2, kSenderError,
                                ReturnPath("<broken address>")}},
                     .notes = {kPblNote,
                               "Blacklist hit and bad return_path - terminating connection."},
                     .log_events = {"Blacklist hit and bad return_path - connection terminated"}}}},

      {.name = "a bad return path from a PBL-listed client: tagged R on port 587",
       .parameter = "1011111",
       .dravix = true,
       .dns = {{kClient, 10}},
       .sessions = {{.port = 587,
                     .steps = {Connect(), Start(), Greet(),
                               {kEventRcptTo, "<bob@example.net>", 0, "",
                                ReturnPath("<broken address>")},
                               Rcpt("<alice@example.net>")},
                     .notes = {kPblNote, "Bad return_path, tagging message."}}}},

      {.name = "blocked by the X-BLOCKED line, identical addresses of a later transaction",
       .dravix = true,
       .dns = {{kClient, 10}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               Mail("MAIL FROM:<x@foreign.example>\r\n"),
                               MailAs("<alice@example.net>", "MAIL FROM:<alice@example.net>\r\n"),
                               Rcpt("<alice@example.net>", -2, same_reply)},
                     .notes = {kPblNote,
                               "PBL hit and non-local MAIL FROM, adding X-BLOCKED header.",
                               "Message has identical MAIL FROM and RCPT TO.",
                               "Blacklist hit and identical From/Rcpt - terminating connection."},
                     .log_events = {"Message has identical MAIL FROM and RCPT TO - tagged",
                                    "Blacklist hit and identical From/Rcpt - connection "
                                    "terminated"},
                     .headers = {{"X-BLOCKED: Blocked due to pbl.spamhaus.org listing\r\n",
                                  0}}}},
       .stats = {{kBlacklistedVorlyn, 1}}},

      {.name = "blocked, a suspicious sender and no ESMTP: multiple triggers",
       .dravix = true,
       .dns = {{kClient, 10}},
       .sessions = {{.flags = 0,
                     .steps = {Connect(), Start(), Greet(),
                               MailAs("<x@foreign.example>", "MAIL From:<x@foreign.example>\r\n"),
                               Rcpt("<bob@example.net>", -2, kSenderError)},
                     .notes = {kPblNote,
                               "PBL hit and non-local MAIL FROM, adding X-BLOCKED header.",
                               "Suspicious MAIL FROM, tagging message.",
                               "Blacklist hit with multiple other triggers - terminating "
                               "connection."},
                     .log_events = {kMultipleEvent},
                     .headers = {{"X-BLOCKED: Blocked due to pbl.spamhaus.org listing\r\n",
                                  0}}}},
       .stats = {{kBlacklistedVorlyn, 1}}},

      {.name = "a recipient the primary server refuses sets A; later unknown users are refused",
       .orvik = true,
       .primary = {{"<x@relay.example>", 8}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<s@foreign.example>", "MAIL FROM:<s@foreign.example>\r\n"),
                               Rcpt("<x@relay.example>"),
                               Rcpt("<carol@example.net>", -1,
                                    "550 User <carol@example.net> not known at this site.")},
                     .notes = {"Updating watchlist and incrementing bad RCPT count.",
                               kUnknownNote},
                     .log_events = {kUnknownEvent},
                     .bad_recipients = 1}},
       .log_has = {"<x@relay.example>: Not valid"}},

      {.name = "a recipient the primary server accepts passes",
       .orvik = true,
       .primary = {{"<y@relay.example>", 0}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               MailAs("<s@foreign.example>", "MAIL FROM:<s@foreign.example>\r\n"),
                               Rcpt("<y@relay.example>"), Rcpt("<y@relay.example>")}}},
       .log_has = {"<y@relay.example>: Acceptable", "Rcpt cache hit"}},
  };
}

// Several entries are near pairs that differ mainly in one setting, such as the port or .flags, so
// a change to one usually calls for the same change to its partner.
TEST(RecipientScenarios, Table) {
  for (const Scenario& scenario : RecipientScenarios()) RunScenario(scenario);
}

}  // namespace
}  // namespace vorlyn::testing
