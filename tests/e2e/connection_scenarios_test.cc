// Sessions through connect, greeting, AUTH and close: the blacklist and the watch list carried
// from one connection to the next, with and without the tracker.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stats/statistics.h"
#include "tests/e2e/session_harness.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::testing {
namespace {

using stats::kBlacklistedShortTerm;
using stats::kBlacklistedVorlyn;
using stats::kConnections;
using stats::kSbl;
using stats::kTerminated;
using stats::kVerifyRequests;
using stats::kXbl;

// The note expected when a client connects and leaves early, worded the same with and without the
// tracker. Five such ends fill the watch list, and the next connect is then refused with
// kHostileNote instead. Without the tracker an exempt client's early end counts as well: that row
// has one exempt session and four plain ones before the refusal.
constexpr const char* kPremature = "Connection was ended prematurely - watchlist updated.";
// The wording for the log; kHostileNote is the one for the session, and the two differ after the
// dash, so a changed message may need both constants changed. Both are expected at the connect
// event. With the tracker that connect returns -2 and counts under kBlacklistedVorlyn; without it
// the result is -3 and the count goes to kBlacklistedShortTerm.
constexpr const char* kHostileEvent =
    "Host appears to be hostile or broken - connection terminated and host added to blacklist.";
constexpr const char* kHostileNote = "Host appears to be hostile or broken - added to blacklist.";
// Expected together with -3 in both modes, but at different events. With the tracker the attempts
// are judged when the connection ends, so the reply belongs to Close(); without it the AUTH event
// itself is refused.
constexpr const char* kAuthReply = "535 Too many AUTH attempts, terminating connection.";
// With the tracker a connection counts once, however many AUTH events it had: one row runs five
// sessions with two AUTH events each, ten in all, and still it is the close of the sixth session
// that is refused. The refusal also takes the client off the watch list, so a seventh session with
// a failed AUTH gets just the watch-list note again.
constexpr const char* kAuthEvent =
    "Multiple failed AUTH attempts - connection terminated and host added to short-term "
    "blacklist";
// Without the tracker each AUTH event of a client that is not exempt counts, so one connection can
// reach the limit: five pass and the sixth is refused. In the row with DATA, four failures come
// first, then DATA under kFlagAuth, then five more AUTH events that pass. Had the first four been
// kept, the second of the later ones would have been the sixth and refused.
constexpr const char* kAuthNote =
    "Multiple failed AUTH attempts - host added to short-term blacklist.";

// n must not be negative, since the cast would turn it into a huge size. The tables mostly repeat
// a session five times because the sixth offence is the refused one. Six repeats without a refusal
// show that a kind of session is not counted at all.
std::vector<SessionScript> Repeat(int n, const SessionScript& script) {
  return std::vector<SessionScript>(static_cast<size_t>(n), script);
}

// Keeps the order of the parts and of the sessions in them, which the tables depend on: the
// sessions that fill a list must run before the one that is refused because of it. A single
// session is passed as a list of one, hence the extra braces in the tables.
std::vector<SessionScript> Join(std::vector<std::vector<SessionScript>> parts) {
  std::vector<SessionScript> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Connects and goes away without a command.
const SessionScript kPrematureTracked = {.steps = {Connect(), Start(), Close()},
                                         .notes = {kPremature}};
// The connect step is written out in full because it has to carry StartedNow(). That is what makes
// the early end count here: another row without the tracker runs a plain Connect() and Close() and
// lists no note. With StartedNow() set, a return path or a message size of 1 at the close is
// enough to keep the session from being premature.
const SessionScript kPrematureUntracked = {
    .steps = {{kEventConnect, nullptr, 0, "", StartedNow()}, Close()}, .notes = {kPremature}};

// AUTH, then the connection ends.
const SessionScript kFailedAuthTracked = {
    .steps = {Connect(), Start(), Greet(), {kEventAuth}, Close()},
    .notes = {"Failed AUTH attempt - watchlist updated."}};

// Sessions of one row build on the lists that the sessions before them left, so adding, removing
// or moving one shifts the point at which a refusal is due. The first row shows the sums: five
// early ends, the connect that gets the client blacklisted and one more refused connect make 7
// connections and 2 terminated, but 1 blacklisting, since the last connect meets a listing that
// already exists.
std::vector<Scenario> ConnectionScenarios() {
  // The rows about AUTH end their parameter in 0, the DDoS switch, so that a marked client still
  // gets past the connect and reaches AUTH. The last row sets it to 1 to show expiry: four early
  // ends, then 120000 ticks pass before a fifth. The four have run out by then, so the next
  // connect finds a single entry and is let in, where five live entries would have had it refused.
  return {
      {.name = "premature ends fill the watch list; the next connect is blacklisted",
       .verbose = true,
       .sessions = Join({Repeat(5, kPrematureTracked),
                         {{.steps = {Connect(-2)},
                           .notes = {kHostileNote},
                           .log_events = {kHostileEvent}},
                          {.steps = {Connect(-2)}, .notes = {"Host is on Vorlyn blacklist."}}}}),
       .stats = {{kConnections, 7}, {kTerminated, 2}, {kBlacklistedVorlyn, 1}}},

      {.name = "a blacklisted client is refused without a note unless logging is verbose",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions = {{.steps = {Connect(), Start(),
                               {kEventHelo, "EHLO mail.client.example\r\n", -2,
                                "551 Rejected, blocked by sbl.spamhaus.org"}},
                     .notes = {"Host blocked by Spamhaus SBL, connection dropped and host "
                               "blacklisted."},
                     .log_events = {"Host blocked by Spamhaus SBL - connection terminated and "
                                    "host added to short-term blacklist"}},
                    {.steps = {Connect(-2)}}},
       .stats = {{kConnections, 2}, {kTerminated, 2}, {kBlacklistedVorlyn, 1}, {kSbl, 1}}},

      {.name = "without the tracker the host is asked to blacklist a hostile client",
       .tracker = false,
       .sessions = Join({{{.flags = kFlagExempt | kFlagEsmtp,
                           .steps = kPrematureUntracked.steps,
                           .notes = {kPremature}}},
                         Repeat(4, kPrematureUntracked),
                         {{.steps = {Connect(-3)},
                           .notes = {kHostileNote},
                           .log_events = {kHostileEvent}}}}),
       .stats = {{kConnections, 6}, {kTerminated, 1}, {kBlacklistedShortTerm, 1}}},

      {.name = "without the tracker a session that sent mail is not premature",
       .tracker = false,
       .sessions = {{.steps = {{kEventConnect, nullptr, 0, "", StartedNow()},
                               {kEventClose, nullptr, 0, "", ReturnPath("<a@foreign.example>")}}},
                    {.steps = {{kEventConnect, nullptr, 0, "", StartedNow()},
                               {kEventClose, nullptr, 0, "",
                                [](TestSession& s) { s.SetMessageSize(1); }}}},
                    {.steps = {Connect(), Close()}}}},

      {.name = "with the DDoS switch off a marked client is let in",
       .parameter = "1111110",
       .sessions = Join({Repeat(5, kPrematureTracked),
                         {{.steps = {Connect(), Start(), Greet(), Close()}}}}),
       .stats = {{kConnections, 6}, {kTerminated, 0}}},

      {.name = "failed AUTH attempts are judged at the close; the sixth is refused",
       .parameter = "1111110",
       .sessions = Join({Repeat(5, kFailedAuthTracked),
                         {{.steps = {Connect(), Start(), Greet(), {kEventAuth},
                                     Close(-3, kAuthReply)},
                           .notes = {kAuthNote},
                           .log_events = {kAuthEvent}}},
                         // The refusal took the client off the watch list.
                         {kFailedAuthTracked}}),
       .stats = {{kTerminated, 1}, {kBlacklistedShortTerm, 1}}},

      {.name = "failed AUTH followed by other commands is still counted at the close",
       .parameter = "1111110",
       .sessions = Join({Repeat(5, {.steps = {Connect(), Start(), Greet(), {kEventAuth},
                                              {kEventAuth}, Greet(), Close()},
                                    .notes = {"Failed AUTH attempt - watchlist updated."}}),
                         {{.steps = {Connect(), Start(), Greet(), {kEventAuth}, Greet(),
                                     Close(-3, kAuthReply)},
                           .notes = {kAuthNote},
                           .log_events = {kAuthEvent}}}}),
       .stats = {{kTerminated, 1}, {kBlacklistedShortTerm, 1}}},

      {.name = "a successful AUTH after failed ones in the same connection forgets them",
       .parameter = "1111110",
       .sessions = Join({Repeat(6, {.flags = kFlagAuth | kFlagEsmtp,
                                    .steps = {Connect(), Start(), Greet(), {kEventAuth},
                                              {kEventAuth}, Greet(), Close()}}),
                         {kFailedAuthTracked}})},

      {.name = "without the tracker failed AUTH followed by other commands counts too",
       .tracker = false,
       .parameter = "1111110",
       .sessions = Join({Repeat(5, {.steps = {Connect(), {kEventAuth}, Greet(), Close()}}),
                         {{.steps = {Connect(), {kEventAuth, nullptr, -3, kAuthReply}},
                           .notes = {kAuthNote},
                           .log_events = {kAuthEvent}}}}),
       .stats = {{kTerminated, 1}, {kBlacklistedShortTerm, 1}}},

      {.name = "a failed AUTH from an XBL-listed client blacklists it with the default TTL",
       .dravix = true,
       .dns = {{kClient, 4}},
       .sessions = {{.steps = {Connect(), Start(), Greet(), {kEventAuth}, Close()},
                     .notes = {"Host blocked by Spamhaus XBL, tagging message.",
                               "Failed AUTH attempt and Spamhaus XBL hit - host added to "
                               "blacklist."},
                     .log_events = {"Failed AUTH attempt and Spamhaus XBL hit - host added to "
                                    "blacklist."}},
                    {.steps = {Connect(-2)}},
                    // The default TTL (3 hours) outlives the first sweep.
                    SweepSession(3600001),
                    {.steps = {Connect(-2)}}},
       .stats = {{kBlacklistedVorlyn, 1}, {kXbl, 1}, {kTerminated, 2}},
       .log_has = {"Blacklist refreshed, 0 items removed, 1 remaining."}},

      {.name = "a successful AUTH that ends the session is noted and not counted",
       .parameter = "1111110",
       .sessions = Join({Repeat(5, {.flags = kFlagAuth | kFlagEsmtp,
                                    .steps = {Connect(), Start(), Greet(), {kEventAuth},
                                              Close()},
                                    .notes = {"AUTH attempt was successful."}}),
                         {kFailedAuthTracked}})},

      {.name = "an exempt client's AUTH and premature end are not judged with the tracker",
       .sessions = Join({Repeat(6, {.flags = kFlagExempt,
                                    .steps = {Connect(), Start(), {kEventAuth}, Close()}}),
                         Repeat(5, kPrematureTracked)})},

      {.name = "without the tracker every AUTH counts; the sixth within the window is refused",
       .tracker = false,
       .parameter = "1111110",
       .sessions = {{.flags = kFlagExempt,
                     .steps = {Connect(), {kEventAuth}, {kEventAuth}, {kEventAuth},
                               {kEventAuth}, {kEventAuth}, {kEventAuth}}},
                    {.steps = {Connect(), {kEventAuth}, {kEventAuth}, {kEventAuth},
                               {kEventAuth}, {kEventAuth},
                               {kEventAuth, nullptr, -3, kAuthReply}},
                     .notes = {kAuthNote},
                     .log_events = {kAuthEvent}},
                    // Taken off the watch list: counting starts again.
                    {.steps = {Connect(), {kEventAuth}}}},
       .stats = {{kTerminated, 1}, {kBlacklistedShortTerm, 1}}},

      {.name = "without the tracker DATA after a successful AUTH forgets the failed ones",
       .tracker = false,
       .parameter = "1111110",
       .sessions = {{.steps = {Connect(), {kEventAuth}, {kEventAuth}, {kEventAuth},
                               {kEventAuth}}},
                    {.flags = kFlagAuth | kFlagEsmtp, .steps = {Connect(), {kEventData}}},
                    {.steps = {Connect(), {kEventAuth}, {kEventAuth}, {kEventAuth},
                               {kEventAuth}, {kEventAuth},
                               {kEventAuth, nullptr, -3, kAuthReply}},
                     .notes = {kAuthNote},
                     .log_events = {kAuthEvent}}}},

      {.name = "watch list entries expire after the window",
       .parameter = "1111111",
       .sessions = Join({Repeat(4, kPrematureTracked),
                         {{.steps = {{kEventConnect, nullptr, 0, "", Advance(120000)}, Start(),
                                     Close()},
                           .notes = {kPremature}}},
                         {{.steps = {Connect(), Start(), Greet(), Close()}}}})},
  };
}

TEST(ConnectionScenarios, Table) {
  // The returned vector lives until the loop ends, so the reference stays valid while a scenario
  // runs.
  for (const Scenario& scenario : ConnectionScenarios()) RunScenario(scenario);
}

std::vector<Scenario> GreetingScenarios() {
  // Shared by three rows whose clients see the same reply although the outcome differs: listed for
  // 6 hours with a forged greeting, listed for 30 minutes without one, or handed to the host with
  // -3 when there is no tracker.
  const char* const sbl_reply = "551 Rejected, blocked by sbl.spamhaus.org";
  // Both strings are static because the table takes a c_str() pointer into the greeting, and the
  // rows run after this function has returned.
  static const std::string long_host = "-" + std::string(150, 'a');
  static const std::string long_greeting = "EHLO " + long_host + "\r\n";
  // Worked out with the same cut that the row expects. The text before the host name takes 21
  // characters, which leaves 106 of the 127 for the name: the hyphen and 105 of its 150 letters.
  // The closing words about tagging fall away entirely.
  const std::string long_note =
      ("Suspicious hostname (" + long_host + ") - tagging message.").substr(0, 127);
  // The DNS answers in these rows are told apart by the notes they lead to: 2 and 3 count as SBL,
  // 7 as XBL and 10 as PBL. SweepSession(3600001) is just over an hour in milliseconds, which
  // separates the listing times: the 30-minute entry is removed by the sweep, the 6-hour ones
  // remain. For exempt clients a verification request returns -2 without adding to kTerminated,
  // and an SBL hit is counted but the greeting is accepted.
  return {
      {.name = "an exempt client's verification request for a known address",
       .orvik = true,  // the statistics item exists with orvik
       .sessions = {{.flags = kFlagExempt,
                     .steps = {Connect(), Start(),
                               {kEventHelo, "HELO secondary.example VRFY alice@example.net\r\n",
                                -2, "421 Closing connection"}},
                     .notes = {"Verification request from secondary server - valid address."}}},
       .stats = {{kVerifyRequests, 1}, {kTerminated, 0}}},

      {.name = "an exempt client's verification request for an unknown address",
       .orvik = true,  // the statistics item exists with orvik
       .sessions = {{.flags = kFlagExempt,
                     .steps = {Connect(), Start(),
                               {kEventHelo, "HELO secondary.example VRFY carol@example.net\r\n",
                                -2, "501 Closing connection"}},
                     .notes = {"Verification request from secondary server - invalid "
                               "address."}}},
       .stats = {{kVerifyRequests, 1}}},

      {.name = "an exempt client is never refused for its greeting, even when SBL-listed",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions = {{.flags = kFlagExempt,
                     .steps = {Connect(), Start(), Greet("EHLO [11.22.33.44]\r\n")},
                     .notes = {"IP is exempt from transaction filtering."}}},
       .stats = {{kSbl, 1}, {kTerminated, 0}}},

      {.name = "an SBL-listed client that greets with our address is blacklisted for 6 hours",
       .dravix = true,
       .dns = {{kClient, 3}},
       .sessions = {{.steps = {Connect(), Start(),
                               {kEventHelo, "EHLO 11.22.33.44\r\n", -2, sbl_reply}},
                     .notes = {"Spamhaus SBL hit and forged greeting, connection dropped and "
                               "host blacklisted."},
                     .log_events = {"Spamhaus SBL hit and forged greeting - connection "
                                    "terminated and host added to blacklist"}},
                    SweepSession(3600001)},
       .stats = {{kTerminated, 1}, {kBlacklistedVorlyn, 1}},
       .log_has = {"Blacklist refreshed, 0 items removed, 1 remaining."}},

      {.name = "an SBL-listed client is blacklisted for 30 minutes",
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions = {{.steps = {Connect(), Start(),
                               {kEventHelo, "EHLO mail.client.example\r\n", -2, sbl_reply}},
                     .notes = {"Host blocked by Spamhaus SBL, connection dropped and host "
                               "blacklisted."},
                     .log_events = {"Host blocked by Spamhaus SBL - connection terminated and "
                                    "host added to short-term blacklist"}},
                    SweepSession(3600001),
                    {.steps = {Connect()}}},
       .log_has = {"Blacklist refreshed, 1 items removed, 0 remaining."}},

      {.name = "without the tracker an SBL-listed forger gets the plain SBL outcome",
       .tracker = false,
       .dravix = true,
       .dns = {{kClient, 2}},
       .sessions = {{.steps = {Connect(), Start(),
                               {kEventHelo, "EHLO 11.22.33.44\r\n", -3, sbl_reply}},
                     .notes = {"Host blocked by Spamhaus SBL, connection dropped and host "
                               "blacklisted."},
                     .log_events = {"Host blocked by Spamhaus SBL - connection terminated and "
                                    "host added to short-term blacklist"},
                     .headers = {{"X-SMTP-Check: S\r\n", 0}}}},
       .stats = {{kTerminated, 1}, {kBlacklistedShortTerm, 1}}},

      {.name = "XBL and PBL listings are noted; PBL silences the numeric greeting",
       .dravix = true,
       .dns = {{kClient, 10}, {"21.0.0.2", 7}},
       .sessions = {{.steps = {Connect(), Start(), Greet("EHLO [11.12.13.14]\r\n")},
                     .notes = {"Host listed in Spamhaus PBL, tagging message."}},
                    {.client_ip = "21.0.0.2",
                     .steps = {Connect(), Start(), Greet("EHLO [21.0.0.2]\r\n")},
                     .notes = {"Host blocked by Spamhaus XBL, tagging message.",
                               "Numeric host found - tagging message."}}}},

      {.name = "a greeting with our own address is forged: blacklisted for 6 hours",
       .sessions = {{.steps = {Connect(), Start(),
                               {kEventHelo, "EHLO [11.22.33.44]\r\n", -2,
                                "551 Rejected due to fraudulent greeting"}},
                     .notes = {"Host with forged greeting, connection dropped and host added "
                               "to blacklist."},
                     .log_events = {"Host with forged greeting - connection terminated and host "
                                    "added to blacklist"}},
                    SweepSession(3600001),
                    {.steps = {Connect(-2)}}},
       .stats = {{kTerminated, 2}, {kBlacklistedVorlyn, 1}},
       .log_has = {"Blacklist refreshed, 0 items removed, 1 remaining."}},

      {.name = "without the tracker a forged greeting asks the host to blacklist",
       .tracker = false,
       .sessions = {{.steps = {Connect(),
                               {kEventHelo, "EHLO [11.22.33.44]\r\n", -3,
                                "551 Rejected due to fraudulent greeting"}},
                     .notes = {"Host with forged greeting, connection dropped and host added "
                               "to blacklist."},
                     .log_events = {"Host with forged greeting - connection terminated and host "
                                    "added to blacklist"}}},
       .stats = {{kBlacklistedShortTerm, 1}}},

      {.name = "an odd greeting only tags; the note is cut to 127 characters",
       .sessions = {{.steps = {Connect(), Start(), Greet("HELO mailhost\r\n")},
                     .notes = {"Unqualified hostname - tagging message."}},
                    {.steps = {Connect(), Start(), Greet(long_greeting.c_str())},
                     .notes = {long_note}}}},
  };
}

TEST(GreetingScenarios, Table) {
  for (const Scenario& scenario : GreetingScenarios()) RunScenario(scenario);
}

// An attacker with many IPv6 networks gets each blacklisted in turn (a forged greeting is one
// session) to push the first one out: only 65,536 IPv6 listings used to be kept, so the first
// /64 was admitted again. Every listing now holds until its time to live has run out.
TEST(BlacklistScenarios, FirstIPv6NetworkStaysListedPastSeventyThousandOthers) {
  FakeClock::SetTicks(10000000);
  TestHost host;
  // The file must be there before the plug-in starts. Its last line names the address that the
  // greetings below repeat, which is what makes them forged.
  host.work_dir().Write("MERCURY.INI", "[DOMAINS]\nexample.net: example.net\nown: [11.22.33.44]\n");
  ASSERT_TRUE(host.Install(platform::LibraryFileName("quorrel")));
  ASSERT_TRUE(host.LoadPlugin());
  // The parameter ends in 1 because with 0 there, as a row of the connection table shows, a marked
  // client is let in.
  ASSERT_TRUE(host.Startup("Vorlyn", "1111111"));
  // Runs one whole session that should get ip listed. The result is true only if the client was
  // admitted, then refused with -2 and given the reply for a forged greeting, so a refusal for
  // another reason is not counted as a listing.
  auto forged_greeting = [&host](const std::string& ip) {
    TestSession s(host);
    s.SetClientIp(ip);
    // An address whose network is already listed is turned away here and gives false, so the loop
    // below must use a new network each time.
    if (s.Fire(kEventConnect) != 0) return false;
    return s.Fire(kEventHelo, "EHLO [11.22.33.44]\r\n") == -2 &&
           s.reply() == "551 Rejected due to fraudulent greeting";
  };
  // Stops after the connect event and sends no greeting, so a refusal can come only from what
  // earlier sessions left behind.
  auto refused_at_connect = [&host](const std::string& ip) {
    TestSession s(host);
    s.SetClientIp(ip);
    return s.Fire(kEventConnect) == -2;
  };
  // This is the listing that the others might push out. Without it the checks after the loop would
  // prove nothing, so the test stops if it fails.
  ASSERT_TRUE(forged_greeting("2001:db8:ffff:1::1"));
  int listed = 0;
  for (int i = 0; i < 70000; ++i) {
    char ip[40];
    // Spreads i over the third and fourth groups, both inside the first 64 bits, so each round has
    // a /64 of its own. For i = 65535 they are 0 and ffff, for 65536 they are 1 and 0. The third
    // group is never ffff, which keeps the loop clear of the first network.
    std::snprintf(ip, sizeof ip, "2001:db8:%x:%x::1", i >> 16, i & 0xFFFF);
    // Counted rather than asserted in each round, so that a failure shows as one number instead of
    // thousands of messages.
    listed += forged_greeting(ip) ? 1 : 0;
  }
  EXPECT_EQ(listed, 70000);
  // The host part is ::2, while the greeting came from ::1: the refusal must cover the whole /64
  // and not just the address that was seen.
  EXPECT_TRUE(refused_at_connect("2001:db8:ffff:1::2")) << "the first /64 listed";
  // The last round has i = 69999, which is 0x1116f and so gives the groups 1 and 116f. Again the
  // host part is a new one.
  EXPECT_TRUE(refused_at_connect("2001:db8:1:116f::9")) << "the last";
  // The network next to the first one, which guards against a test that passes because everything
  // is refused or because too few bits are compared.
  EXPECT_FALSE(refused_at_connect("2001:db8:ffff:2::1")) << "never listed";
  // The sessions were local to the two lambdas, so none is still open when the host closes down.
  EXPECT_EQ(host.Closedown(), 0);
}

}  // namespace
}  // namespace vorlyn::testing
