// Sessions through DATA, the header lines and the end of the data: recipient counts, mass
// mailings, content triggers, the subject watch list and the tag header lines, in both tracker
// modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/stages.h"
#include "stats/statistics.h"
#include "tests/e2e/session_harness.h"

namespace vorlyn::testing {
namespace {

using stats::kBlacklistedVorlyn;
using stats::kSubjectFilterAdded;
using stats::kTerminated;

// Expected in sessions whose client address looks up as 4 in the scenario's dns table. Clients
// listed with 10 or 11 get the PBL note instead, so changing a dns value means changing the
// expected note with it.
constexpr const char* kXblNote = "Host blocked by Spamhaus XBL, tagging message.";
// Expected at two stages: at DATA with verdict -1, when too many recipients meet other triggers,
// and at the end of the data with -2, when a lone bad recipient meets an X-Charset line.
constexpr const char* kPolicyFailure = "554 Site policy failure, terminating connection.";
// Expected with verdict -2 when the only recipient is bad and the message either has no Date line
// or came with a suspicious MAIL FROM.
constexpr const char* kCompliance = "554 SMTP compliance failure, terminating connection.";
// Goes with the "Strong spam indicators" note at the end of the data. It differs from
// kPolicyFailure by a single word, so mixing up the two constants is easy to miss when reading a
// scenario.
constexpr const char* kViolation = "554 Site policy violation, terminating connection.";
// Scenarios with one bad recipient send this line so that the missing Date rule, which has its own
// scenario, does not settle the outcome before the rule under test can.
constexpr const char* kDate = "Date: Mon, 14 Dec 2026 10:00:00 +0000";

// The text is given without a line ending, unlike the MAIL FROM arguments, which carry their own
// CRLF. Verdict and reply stay at the defaults of Step.
Step Header(const char* line) { return {kEventHeaderLine, line}; }
// DATA carries no text of its own, so the two numbers reach the session through the callback in
// the last member of Step, the same slot that ReturnPath fills. With the defaults the step is
// expected to pass without a reply; a refusal names both, as in Data(11, 0, -1, kPolicyFailure).
Step Data(int32_t recipients, int32_t size = 0, int32_t verdict = 0, const char* reply = "") {
  // The captures are copies because the Step is returned and stored in a scenario long after this
  // call has ended; references to the parameters would dangle.
  return {kEventData, nullptr, verdict, reply, [recipients, size](TestSession& s) {
            // This count is independent of the RCPT TO steps. The scenarios with eleven recipients
            // send no RCPT TO at all, while Data(2) after two recipients has to be kept in
            // agreement by hand.
            s.SetRecipientCount(recipients);
            // The default size of 0 keeps the mass-mailing rule out of the way: even 5000
            // recipients with 0 bytes do not count as one.
            s.SetMessageSize(size);
          }};
}
// Three outcomes are used at this stage: 0 lets the message through, -1 discards it with no reply
// text, and -2 ends the connection with a 554 reply. At DATA, by contrast, the refusals that end
// the connection are expected as -1.
Step DataEnd(int32_t verdict = 0, const char* reply = "") {
  return {kEventDataEnd, nullptr, verdict, reply};
}
// The envelope of a session with one recipient; bad marks it as a bad recipient.
std::vector<Step> Envelope(bool bad = false) {
  // The mailbox alone decides the outcome: carol leads to the bad RCPT note and event, bob to
  // neither. The 0 and "" in the MAIL FROM step are there only to reach the member that takes
  // ReturnPath. No DATA step is included, so a scenario that depends on the recipient count must
  // append Data itself, and one that needs another greeting or MAIL line writes its steps out in
  // full.
  return {Connect(), Start(), Greet(),
          {kEventMailFrom, "MAIL FROM:<x@foreign.example>\r\n", 0, "",
           ReturnPath("<x@foreign.example>")},
          {kEventRcptTo, bad ? "<carol@example.net>" : "<bob@example.net>"}};
}
// The first list is taken by value and extended, so the caller's list stays as it was. The second
// is a const reference to a vector, which lets scenarios pass a braced list of steps directly.
std::vector<Step> Concat(std::vector<Step> a, const std::vector<Step>& b) {
  // Steps are events in session order, so the second list has to follow the first: header lines
  // placed ahead of the envelope would describe a different session. As a is a separate copy,
  // passing the same list twice would also work.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// This is the session's note and the next constant is the log event. A session that sends carol
// expects both, together with bad_recipients = 1, so the three have to be changed together.
constexpr const char* kBadRcptNote = "Incrementing bad RCPT count.";
constexpr const char* kBadRcptEvent = "No such mailbox - bad RCPT count incremented";

// Calls the rule directly, without a session, so that its limits can be checked apart from flags
// and switches. The scenarios below cover how DATA acts on the answer.
TEST(MassMailing, Table) {
  struct Case {
    // Signed, so that the table can hold a negative count: -5 recipients with 9000000 bytes must
    // not be a mass mailing.
    int32_t recipients;
    int32_t size;
    bool want;
  };
  // The size needed falls as the recipient count rises, and the true rows sit just inside each
  // step: 11 recipients need 5000001 bytes, 26 need 2500001, and 1001 only 250001. The false rows
  // probe the other side. 11 recipients with exactly 5000000 bytes is one byte short, 1000 with
  // 300000 is one recipient short of the lowest size limit, and 10 recipients are too few even at
  // 9000000 bytes.
  const Case cases[] = {{11, 5000001, true},  {11, 5000000, false}, {1001, 250001, true},
                        {1000, 300000, false}, {5000, 0, false},    {26, 2500001, true},
                        {51, 1500001, true},   {101, 1000001, true}, {501, 500001, true},
                        {10, 9000000, false},  {-5, 9000000, false}};
  // EXPECT_EQ does not stop the test, so each row is checked even after a failure, and the message
  // tells which pair was wrong.
  for (const Case& c : cases) {
    EXPECT_EQ(events::IsMassMailing(c.recipients, c.size), c.want)
        << c.recipients << " recipients, " << c.size << " bytes";
  }
}

// The parameter string holds one switch per character. The last two scenarios send the same DATA
// step, 1001 recipients with 250001 bytes, and "1110111", with its fourth character 0, is what
// makes the second one pass.
std::vector<Scenario> DataScenarios() {
  // The first scenario tests both sides of the recipient limit in one session: 10 pass and 11 are
  // refused. The authenticated session separates two rules. Its first Data(11) passes despite the
  // XBL listing, because the recipient limit does not apply to it, yet 11 recipients with 5000001
  // bytes are refused as a mass mailing. The "Flags" notes are expected there because verbose is
  // set. Only the recipient limit refusals end the connection; a mass mailing is refused as a
  // message, with its own reply and log event.
  return {
      {.name = "eleven recipients on an XBL-listed connection are refused; ten are not",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.steps = {Connect(), Start(), Greet(), Data(10),
                               Data(11, 0, -1, kPolicyFailure)},
                     .notes = {kXblNote, "Blacklist hit and too many recipients - terminating "
                                         "connection."},
                     .log_events = {"Blacklist hit and too many recipients - connection "
                                    "terminated"}}},
       .stats = {{kTerminated, 1}}},

      {.name = "eleven recipients with PBL and an odd greeting are refused",
       .dravix = true,
       .dns = {{kClient, 10}},
       .sessions = {{.steps = {Connect(), Start(), Greet("EHLO -x.example\r\n"),
                               Data(11, 0, -1, kPolicyFailure)},
                     .notes = {"Host listed in Spamhaus PBL, tagging message.",
                               "Suspicious hostname (-x.example) - tagging message.",
                               "Too many recipients and multiple other triggers - terminating "
                               "connection."},
                     .log_events = {"Too many recipients and multiple other triggers - "
                                    "connection terminated"}}}},

      {.name = "an authenticated session's recipients are not counted, its mass mailing is",
       .verbose = true,
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.flags = kFlagAuth | kFlagEsmtp,
                     .steps = {Connect(), Start(), Greet(), Data(11),
                               Data(11, 5000001, -1,
                                    "554 Message size and recipient count exceed site policy.")},
                     .notes = {kXblNote, "Flags: AUTH ESMTP ", "Flags: AUTH ESMTP ",
                               "Mass mailing with big attachment - refusing message."},
                     .log_events = {"Mass mailing with big attachment - message refused"}}}},

      {.name = "an exempt session's mass mailing is refused too; the switch turns it off",
       .sessions = {{.flags = kFlagExempt,
                     .steps = {Connect(), Start(),
                               Data(1001, 250001, -1,
                                    "554 Message size and recipient count exceed site policy.")},
                     .notes = {"Mass mailing with big attachment - refusing message."},
                     .log_events = {"Mass mailing with big attachment - message refused"}}}},

      {.name = "the mass-mailing switch off lets it pass",
       .parameter = "1110111",
       .sessions = {{.flags = kFlagExempt, .steps = {Connect(), Start(), Data(1001, 250001)}}}},
  };
}

TEST(DataScenarios, Table) {
  // The returned vector is a temporary, but the range-based loop keeps it alive until the loop
  // ends, so the reference to each scenario stays valid.
  for (const Scenario& scenario : DataScenarios()) RunScenario(scenario);
}

// With tracker set to false, triggers show up as letters in an X-SMTP-Check line, which is how
// these scenarios check the letter itself. Without that setting only the note proves that a
// trigger was found, as in the two sessions with a sender description in capitals.
std::vector<Scenario> HeaderScenarios() {
  // Several scenarios come in pairs that differ in one condition. "From:<>" is skipped, but "From:
  // <>" earns F. The encoded sender contains a lower-case "utf-8" in its raw form, so it can only
  // count as all capitals after decoding. An empty subject with one bad recipient ends the
  // connection while the subject filter is on; with "0111111" the same subject is only noted, and
  // the Precedence line is what gets the message discarded. That discard still counts under
  // kTerminated. The explicit 0 for kBlacklistedVorlyn shows that strong spam indicators alone do
  // not blacklist a client.
  return {
      {.name = "an authenticated session's header lines are not judged",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.flags = kFlagAuth | kFlagEsmtp,
                     .steps = {Connect(), Start(), Greet(), Header("From: a@x.example, b@y.example"),
                               Header("Subject: "), DataEnd()},
                     .notes = {kXblNote}}}},

      {.name = "a bulk Precedence line earns B once",
       .tracker = false,
       .sessions = {{.steps = {Connect(), Header("Precedence: bulk"), Header("PRECEDENCE: list"),
                               Header("Precedence: junk")},
                     .notes = {"Bulk message found."},
                     .headers = {{"X-SMTP-Check: B\r\n", 0}}}}},

      {.name = "a From line with two senders earns M",
       .tracker = false,
       .sessions = {{.steps = {Connect(), Header("From: a@x.example, b@y.example")},
                     .notes = {"More than one sender, tagging message."},
                     .headers = {{"X-SMTP-Check: M\r\n", 0}}}}},

      {.name = "From:<> is left alone; with a blank before it, it is examined",
       .tracker = false,
       .sessions = {{.steps = {Connect(), Header("From:<>")}},
                    {.steps = {Connect(), Header("From: <>")},
                     .notes = {"Missing sender description, tagging message."},
                     .headers = {{"X-SMTP-Check: F\r\n", 0}}}}},

      {.name = "a sender description in capitals earns F; an encoded one is decoded first",
       .sessions = {{.steps = {Connect(), Start(), Header("From: SALES TEAM <s@x.example>")},
                     .notes = {"Sender description all caps, tagging message."}},
                    {.steps = {Connect(), Start(),
                               Header("From: =?utf-8?Q?J=C3=9CRGEN_LANE?= <j@x.example>")},
                     .notes = {"Sender description all caps, tagging message."}}}},

      {.name = "an empty subject with one bad recipient earns Z only with the subject filter",
       .sessions = {{.steps = Concat(Envelope(true), {Data(1), Header(kDate),
                                                       Header("Subject:    "),
                                                       DataEnd(-2, kViolation)}),
                     .notes = {kBadRcptNote, "Subject:    ", "Message has empty Subject header",
                               "Strong spam indicators - terminating connection."},
                     .log_events = {kBadRcptEvent,
                                    "Strong spam indicators - connection terminated"},
                     .bad_recipients = 1}},
       .stats = {{kTerminated, 1}, {kBlacklistedVorlyn, 0}}},

      {.name = "the same with the subject filter off: the bad recipient rules decide",
       .parameter = "0111111",
       .sessions = {{.steps = Concat(Envelope(true), {Data(1), Header(kDate), Header("Subject:"),
                                                       Header("Precedence: bulk"), DataEnd(-1)}),
                     .notes = {kBadRcptNote, "Subject:", "Message has empty Subject header",
                               "Bulk message found.",
                               "Bad RCPT and bulk message - discarding message."},
                     .log_events = {kBadRcptEvent,
                                    "Bad RCPT and bulk message - message discarded."},
                     .bad_recipients = 1}},
       .stats = {{kTerminated, 1}}},

      {.name = "a one-letter subject is not empty",
       .sessions = {{.steps = Concat(Envelope(), {Header("Subject: x")})}}},

      {.name = "a Big5 subject on a connection that is not clean gets X-Charset",
       .sessions = {{.steps = {Connect(), Start(), Greet("EHLO mailhost\r\n"),
                               Header("Subject: =?big5?B?pA==?=")},
                     .notes = {"Unqualified hostname - tagging message.",
                               "Big5 or GB2312 in Subject, tagging message."},
                     .headers = {{"X-Charset: Big5 or GB2312 in Subject\r\n", 0}}}}},

      {.name = "a Big5 subject on a clean connection is left alone",
       .sessions = {{.steps = Concat(Envelope(), {Header("Subject: =?gb2312?B?pA==?=")})}}},

      {.name = "a whitelisted sender's From and Subject lines are not judged",
       .sessions = {{.steps = {Connect(), Start(), Greet("EHLO mailhost\r\n"),
                               {kEventMailFrom, "MAIL FROM:<x@partner.example>\r\n"},
                               Header("From: SALES <x@partner.example>"),
                               Header("Subject: =?big5?B?pA==?=")},
                     .notes = {"Unqualified hostname - tagging message.",
                               "Sender address whitelisted, tagging message."}}}},
  };
}

TEST(HeaderScenarios, Table) {
  // Scenarios do not lean on each other: each RunScenario call gets its own settings, sessions and
  // expected counters, so entries can be added or reordered freely.
  for (const Scenario& scenario : HeaderScenarios()) RunScenario(scenario);
}

// The same subject from four different clients, each with an odd greeting: the fourth
// sighting is spam, and from then on the filter knows the subject.
TEST(HeaderScenarios, RepeatedSubjectFromManyClientsIsSpam) {
  // Builds one session of the sequence. Only the client address, the verdict and the expected
  // output vary; greeting and subject are fixed here, because the watch list can only count
  // sightings of the same subject.
  auto sighting = [](const char* ip, std::vector<std::string> notes, int32_t verdict,
                     std::vector<std::string> events) {
    // The expected reply follows from the verdict: none for 0, kViolation otherwise. No Date line
    // or recipient is sent, so the bad recipient rules have no part in the result.
    return SessionScript{
        .client_ip = ip,
        .steps = {Connect(), Start(), Greet("EHLO mailhost\r\n"),
                  Header("Subject: Cheap watches 1234"),
                  DataEnd(verdict, verdict == 0 ? "" : kViolation)},
        .notes = notes,
        .log_events = events};
  };
  // The whole line, prefix included, is expected back as a note. The lambda captures nothing and
  // spells the same text out again in its Header step, so both literals must be changed together.
  const std::string subject = "Subject: Cheap watches 1234";
  const std::string odd = "Unqualified hostname - tagging message.";
  // Shared by the fourth and fifth sessions, the two that account for the expected kTerminated
  // count of 2.
  const std::vector<std::string> spam_events = {"Strong spam indicators - connection terminated"};
  // The sessions must stay in one scenario and in this order, since each builds on what the
  // earlier ones left behind. The first puts the subject on the watch list, the second and third
  // raise its counter, and the fourth moves it to the filter and is refused at once. The fifth
  // expects no watch list note, because the filter already matches. That is why
  // kSubjectFilterAdded is 1 although two connections are ended.
  RunScenario(
      {.name = "subject watch list",
       .sessions = {
           sighting("21.0.0.1", {odd, subject, "New subject line added to watch list."}, 0, {}),
           sighting("21.0.0.2", {odd, subject, "Watch counter incremented for subject line."}, 0,
                    {}),
           sighting("21.0.0.3", {odd, subject, "Watch counter incremented for subject line."}, 0,
                    {}),
           sighting("21.0.0.4",
                    {odd, subject, "Probably spam, subject added to Vorlyn filter.",
                     "Strong spam indicators - terminating connection."},
                    -2, spam_events),
           sighting("21.0.0.5",
                    {odd, subject, "Strong spam indicators - terminating connection."}, -2,
                    spam_events)},
       .stats = {{kSubjectFilterAdded, 1}, {kTerminated, 2}}});
}

// State carries over between the sessions of one scenario: in the first entry the spam session
// gets the client blacklisted, so its next Connect is expected to return -2, and both refusals
// count under kTerminated. It does not carry over between scenarios, as the following ones connect
// from the same default address without trouble.
std::vector<Scenario> DataEndScenarios() {
  // The bad recipient rules apply when the bad one is the only recipient: with a second, good
  // recipient and Data(2) the message passes even without a Date line. The tag line depends on the
  // mode. For a client with triggers P and N, tracker mode expects the DBL line and header mode
  // the PBL line. Tracker mode writes its line again at each DataEnd, hence two equal entries. In
  // header mode the X-SMTP-Check line is expected anew with each added letter, P, PN, PNW, and an
  // authenticated session gets the letters and Complete but no X-PBL line.
  return {
      {.name = "strong spam indicators on an XBL-listed connection: blacklisted",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.steps = Concat(Envelope(), {Data(2), Header(kDate), Header("Subject: "),
                                                   DataEnd(-2, kViolation)}),
                     .notes = {kXblNote, "Subject: ", "Message has empty Subject header",
                               "Strong spam indicators - terminating connection."},
                     .log_events = {"Strong spam indicators - connection terminated",
                                    "Host added to short-term blacklist"},
                     // The refused message still gets its tag lines.
                     .headers = {{"X-BLOCKED: Blocked by xbl.spamhaus.org\r\n", 1}}},
                    {.steps = {Connect(-2)}}},
       .stats = {{kBlacklistedVorlyn, 1}, {kTerminated, 2}}},

      {.name = "one bad recipient and no Date line",
       .sessions = {{.steps = Concat(Envelope(true), {Data(1), DataEnd(-2, kCompliance)}),
                     .notes = {kBadRcptNote, "Bad RCPT and no Date header - terminating "
                                             "connection."},
                     .log_events = {kBadRcptEvent,
                                    "Bad RCPT and no Date header - connection terminated"},
                     .bad_recipients = 1}}},

      {.name = "one bad recipient and trigger R",
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               {kEventMailFrom, "MAIL From:<x@foreign.example>\r\n", 0, "",
                                ReturnPath("<x@foreign.example>")},
                               {kEventRcptTo, "<carol@example.net>"}, Data(1), Header(kDate),
                               DataEnd(-2, kCompliance)},
                     .notes = {"Suspicious MAIL FROM, tagging message.", kBadRcptNote,
                               "Bad RCPT and return_path - terminating connection."},
                     .log_events = {kBadRcptEvent,
                                    "Bad RCPT and return_path - connection terminated"},
                     .bad_recipients = 1}}},

      {.name = "one bad recipient and an X-Charset line",
       .sessions = {{.steps = {Connect(), Start(), Greet("EHLO mailhost\r\n"),
                               {kEventMailFrom, "MAIL FROM:<x@foreign.example>\r\n", 0, "",
                                ReturnPath("<x@foreign.example>")},
                               {kEventRcptTo, "<carol@example.net>"}, Data(1), Header(kDate),
                               Header("Subject: =?GB2312?B?pA==?="),
                               DataEnd(-2, kPolicyFailure)},
                     .notes = {"Unqualified hostname - tagging message.", kBadRcptNote,
                               "Big5 or GB2312 in Subject, tagging message.",
                               "Bad RCPT and X-Charset header - terminating connection."},
                     .log_events = {kBadRcptEvent,
                                    "Bad RCPT and X-Charset header - connection terminated"},
                     .headers = {{"X-Charset: Big5 or GB2312 in Subject\r\n", 0}},
                     .bad_recipients = 1}}},

      {.name = "one bad recipient among two is no reason to refuse",
       .sessions = {{.steps = Concat(Envelope(true), {{kEventRcptTo, "<bob@example.net>"},
                                                       Data(2), DataEnd()}),
                     .notes = {kBadRcptNote},
                     .log_events = {kBadRcptEvent},
                     .bad_recipients = 1}}},

      {.name = "tracker mode: P and N give the DBL line, X wins over N, lines repeat",
       .dravix = true,
       .dns = {{kClient, 10}, {"partner.example", 2}, {"21.0.0.11", 4}, {"listed.example", 6}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               {kEventMailFrom, "MAIL FROM:<x@partner.example>\r\n"}, DataEnd(),
                               DataEnd()},
                     .notes = {"Host listed in Spamhaus PBL, tagging message.",
                               "Sender address whitelisted, tagging message."},
                     .headers = {{"X-BLOCKED: Blocked by dbl.spamhaus.org\r\n", 1},
                                 {"X-BLOCKED: Blocked by dbl.spamhaus.org\r\n", 1}}},
                    {.client_ip = "21.0.0.11",
                     .steps = {Connect(), Start(), Greet(),
                               {kEventMailFrom, "MAIL FROM:<a@listed.example>\r\n"}, DataEnd()},
                     .notes = {kXblNote},
                     .headers = {{"X-BLOCKED: Blocked by xbl.spamhaus.org\r\n", 1}}}}},

      {.name = "header mode: triggers in X-SMTP-Check and the tag lines at the end",
       .tracker = false,
       .dravix = true,
       .dns = {{kClient, 11}, {"partner.example", 2}, {"listed.example", 6}},
       .sessions = {{.steps = {Connect(), Start(), Greet(),
                               {kEventMailFrom, "MAIL FROM:<x@partner.example>\r\n"}, DataEnd()},
                     .notes = {"Host listed in Spamhaus PBL, tagging message.",
                               "Sender address whitelisted, tagging message."},
                     // P and N: header mode names the PBL.
                     .headers = {{"X-SMTP-Check: P\r\n", 0},
                                 {"X-SMTP-Check: PN\r\n", 0},
                                 {"X-SMTP-Check: PNW\r\n", 0},
                                 {"X-PBL: Listed by pbl.spamhaus.org\r\n", 0},
                                 {"X-SMTP-Check: Complete\r\n", 0}}},
                    {.client_ip = "21.0.0.9",
                     .steps = {Connect(), Start(), Greet(),
                               {kEventMailFrom, "MAIL FROM:<a@listed.example>\r\n"},
                               Header(kDate), DataEnd()},
                     .headers = {{"X-SMTP-Check: N\r\n", 0},
                                 {"X-SMTP-Check: ND\r\n", 0},
                                 {"X-BLOCKED: Blocked by dbl.spamhaus.org\r\n", 1},
                                 {"X-SMTP-Check: Complete\r\n", 0}}},
                    {.flags = kFlagAuth | kFlagEsmtp,
                     .steps = {Connect(), Start(), Greet(), DataEnd()},
                     .notes = {"Host listed in Spamhaus PBL, tagging message."},
                     .headers = {{"X-SMTP-Check: P\r\n", 0},
                                 {"X-SMTP-Check: Complete\r\n", 0}}},
                    // No trigger at all: not even the Complete line.
                    {.client_ip = "21.0.0.10", .steps = {Connect(), Start(), Greet(), DataEnd()}}}},

      {.name = "tracker mode: an authenticated session gets no tag lines",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.flags = kFlagAuth | kFlagEsmtp,
                     .steps = {Connect(), Start(), Greet(), DataEnd()},
                     .notes = {kXblNote}}}},
  };
}

TEST(DataEndScenarios, Table) {
  // Each scenario starts without the blacklist entries of the one before. Otherwise the client
  // blacklisted by the first entry would be turned away at Connect in the second.
  for (const Scenario& scenario : DataEndScenarios()) RunScenario(scenario);
}

}  // namespace
}  // namespace vorlyn::testing
