/*
 * Runs address verification against a test host and a scripted orvik library, checking the
 * returned decision together with its side effects: triggers, log entries, host lookups and the
 * exact sequence of orvik calls. The fixture resets settings, addons and the two shared tables
 * before each test. A test then loads a primary server list and, where it needs one, installs
 * orvik; the scripting functions can be used only after UseOrvik has filled in their pointers.
 * Most checks note the log size or lookup count first and compare what was added.
 */
#include "events/verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "events/callout_limit.h"
#include "events/sender_verdicts.h"
#include "events/triggers.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "tests/addons/scripted_addons.h"
#include "tests/testhost/test_host.h"
#include "tests/testhost/test_session.h"

namespace vorlyn::events {
namespace {

using testing::LogEntry;
using testing::TestHost;
using testing::TestSession;

// One RCPT event of a connection: the test host's session and a Session over its record.
class Connection {
 public:
  // The session works on record_ through its address, so a test can change the client's address
  // through session().record() and the verification code sees it.
  explicit Connection(TestHost& host)
      : test_(host), record_(test_.record()), session_(kModuleSmtpServer, kEventRcptTo, &record_) {}
  Session& session() { return session_; }
  EventRecord& record() { return record_; }

 private:
  // Declaration order matters: record_ is initialized from test_, and session_ takes a pointer to
  // record_, so each must be constructed before the next.
  TestSession test_;
  EventRecord record_;
  Session session_;
};

// The entries are chosen to catch loose matching: example.org is a prefix of example.organic.test,
// and sub.example.net is listed without its parent. The domain local.test is also known to the
// host, which shows whether the list or the host decided.
const char* const kPrimaryServers =
    "[PRIMARY SERVERS]\n"
    "example.org: mx.example.org\n"
    "example.organic.test: organic.example.test\n"
    "sub.example.net: primary.example.net\n"
    "local.test: mx.local.test\n";

// The host knows local.test with one user; orvik is absent unless a test installs the
// scripted one.
class VerificationTest : public ::testing::Test {
 protected:
  // Release comes before detection so that an orvik left from elsewhere is dropped and the test
  // starts with only what its own host directory offers.
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    settings::ResetSettings();
    host::ReleaseAddons();
    host::DetectAddons();
    host_.AddLocalUser("user@local.test");
    // Both tables are reached through functions and outlive a test. Without clearing them, a
    // remembered sender or a used-up callout allowance could change the next test's result.
    TransactionSenders().Clear();
    PrimaryCallouts().Clear();
  }
  void TearDown() override { host::ReleaseAddons(); }

  // Replaces the whole host settings file and loads it. A test that never calls this keeps the
  // empty list left by ResetSettings.
  void SetPrimaryServers(const char* ini) {
    host_.work_dir().Write("MERCURY.INI", ini);
    settings::LoadHostSettings();
  }

  // Installs the scripted library under the name the plugin looks for. Detection has to run again,
  // because SetUp already ran it when no orvik was there.
  void UseOrvik() {
    ASSERT_TRUE(host_.InstallAs("scripted_orvik.so", "orvik.so"));
    host::ReleaseAddons();
    host::DetectAddons();
    ASSERT_NE(host::Orvik(), nullptr);
    // The test opens the same library the plugin has loaded, since scripted verdicts and recorded
    // calls only mean something if both sides share its state. The pointers are used after lib
    // goes out of scope, so they rely on the library staying loaded during the test.
    testing::LoadedLibrary lib = host_.Load("orvik.so");
    ASSERT_TRUE(lib.ok());
    script_verdict_ = lib.Symbol<ScriptOrvikVerdictFn>("ScriptOrvikVerdict");
    script_removal_ = lib.Symbol<ScriptOrvikRemovalFn>("ScriptOrvikRemoval");
    seed_ = lib.Symbol<SeedOrvikCacheFn>("SeedOrvikCache");
    call_count_ = lib.Symbol<OrvikCallCountFn>("OrvikCallCount");
    call_ = lib.Symbol<OrvikCallFn>("OrvikCall");
    reset_ = lib.Symbol<ResetScriptedOrvikFn>("ResetScriptedOrvik");
  }

  // The calls orvik got, one text each.
  std::vector<std::string> OrvikCalls() const {
    // Calls are rendered in the order they were made, so comparing the vectors also checks that
    // the cache is asked before the server and that storing comes last.
    std::vector<std::string> calls;
    OrvikCallRecord call;
    for (int32_t i = 0; i < call_count_(); ++i) {
      if (!call_(i, &call)) break;
      switch (call.kind) {
        case kOrvikCacheCheck:
          calls.push_back(std::string("CacheCheck ") + call.address +
                          (call.found ? std::string(" found ") + call.verdict : " missing"));
          break;
        case kOrvikCheckAddress:
          calls.push_back(std::string("checkaddress ") + call.server + " " + call.address);
          break;
        case kOrvikAddToRcptlist:
          calls.push_back(std::string("AddToRcptlist ") + call.address + " " + call.verdict);
          break;
        case kOrvikRcptlistCount:
          calls.push_back("RcptlistCount");
          break;
      }
    }
    return calls;
  }

  // Takes the log size noted before the action and returns the entries added since. The size must
  // come from the same host's log, as a larger n would start beyond its end.
  std::vector<LogEntry> LogFrom(size_t n) const {
    std::vector<LogEntry> log = host_.log();
    return std::vector<LogEntry>(log.begin() + static_cast<std::ptrdiff_t>(n), log.end());
  }

  TestHost host_;
  // These stay null until UseOrvik succeeds; OrvikCalls and reset_ therefore need it first.
  ScriptOrvikVerdictFn script_verdict_ = nullptr;
  ScriptOrvikRemovalFn script_removal_ = nullptr;
  SeedOrvikCacheFn seed_ = nullptr;
  OrvikCallCountFn call_count_ = nullptr;
  OrvikCallFn call_ = nullptr;
  ResetScriptedOrvikFn reset_ = nullptr;
};

TEST(VrfyArgument, TextAfterTheFirstVrfy) {
  struct Case {
    const char* name;
    const char* line;
    std::string want;
  };
  // The search is exact: lower case or a tab before the word finds nothing, and the line end stays
  // in the result. In "HELO mx VRFY " the match starts at 7 and is 6 long, so the text begins at
  // 13, the line's length, which substr accepts and answers with an empty string.
  const Case cases[] = {
      {"greeting with line end", "HELO mx.example.org VRFY <user@local.test>\r\n",
       "<user@local.test>\r\n"},
      {"lower case", "HELO mx.example.org vrfy <user@local.test>\r\n", ""},
      {"first of two", "EHLO mx VRFY a VRFY b", "a VRFY b"},
      {"nothing after it", "HELO mx VRFY ", ""},
      {"no blank before", "VRFY <a@b>", ""},
      {"tab before", "HELO mx\tVRFY <a@b>", ""},
      {"plain greeting", "HELO mx.example.org\r\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VrfyArgument(c.line), c.want) << c.name;
  }
}

TEST_F(VerificationTest, FindPrimaryServerMatchesTheWholeUpperCasedDomain) {
  // Has to run before the list is loaded, while it is still empty.
  EXPECT_EQ(FindPrimaryServer("<user@example.org>"), std::nullopt) << "empty list";
  SetPrimaryServers(kPrimaryServers);
  struct Case {
    const char* name;
    const char* address;
    std::optional<std::string> want;
  };
  // Expected servers are in upper case although the settings text is not: FindPrimaryServer
  // returns the server part as stored, so the change happens when the list is loaded. With two
  // closing brackets only one is removed, leaving "EXAMPLE.ORG>", which equals no entry.
  const Case cases[] = {
      {"bracketed, mixed case", "<User@Example.ORG>", "MX.EXAMPLE.ORG"},
      {"bare", "user@sub.example.net", "PRIMARY.EXAMPLE.NET"},
      {"the longer of two that begin alike", "<user@example.organic.test>",
       "ORGANIC.EXAMPLE.TEST"},
      {"prefix of a listed domain", "<user@sub.exa>", std::nullopt},
      {"prefix at a label's end", "<user@sub.example>", std::nullopt},
      {"prefix of two entries", "<user@example.or>", std::nullopt},
      {"listed domain and more", "<user@example.orga>", std::nullopt},
      {"a label more in front", "<user@mail.example.org>", std::nullopt},
      {"the parent of a listed domain", "<user@example.net>", std::nullopt},
      {"a trailing dot", "<user@example.org.>", std::nullopt},
      {"not listed", "<user@other.test>", std::nullopt},
      {"no at sign", "<postmaster>", std::nullopt},
      {"empty domain", "<user@>", std::nullopt},
      {"empty domain, no bracket", "user@", std::nullopt},
      {"one bracket dropped", "<user@example.org>>", std::nullopt},
      {"first at sign", "<a@b@example.org>", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindPrimaryServer(c.address), c.want) << c.name;
  }
}

TEST_F(VerificationTest, HostLookupDecidesWithoutOrvik) {
  SetPrimaryServers(kPrimaryServers);
  struct Case {
    const char* name;
    const char* address;
    int mode;
    bool want;
  };
  // The host answers 1 for the user, -1 for another name in local.test, 0 elsewhere.
  const Case cases[] = {
      {"known, mode 0", "<user@local.test>", kVerifyKnownLocal, true},
      {"no such user, mode 0", "<nobody@local.test>", kVerifyKnownLocal, false},
      {"not local, mode 0", "<user@example.org>", kVerifyKnownLocal, false},
      {"known, mode 1", "<user@local.test>", kVerifyLocalSender, true},
      {"no such user, mode 1", "<nobody@local.test>", kVerifyLocalSender, true},
      {"not local, mode 1", "<user@example.org>", kVerifyLocalSender, false},
      {"known, mode 3", "<user@local.test>", kVerifyRecipient, true},
      {"no such user, mode 3", "<nobody@local.test>", kVerifyRecipient, false},
      {"not local, mode 3", "<user@example.org>", kVerifyRecipient, true},
      {"unknown mode", "<user@local.test>", 2, false},
  };
  for (const Case& c : cases) {
    // A new connection for each case keeps a trigger or session state from carrying over.
    Connection conn(host_);
    const size_t lookups = host_.lookup_calls().size();
    EXPECT_EQ(VerifyAddress(conn.session(), c.address, c.mode), c.want) << c.name;
    // The unknown mode costs a lookup too, because the host is asked before HostVerdict looks at
    // the mode.
    EXPECT_EQ(host_.lookup_calls().size(), lookups + 1) << c.name;
    EXPECT_EQ(host_.lookup_calls().back(), c.address) << c.name;
  }
  // The acceptable or not valid line comes from ActOnVerdict, which the host's path does not
  // reach.
  EXPECT_TRUE(host_.log().empty());
}

TEST_F(VerificationTest, PrimaryServerVerdicts) {
  SetPrimaryServers(kPrimaryServers);
  UseOrvik();
  const std::string address = "<User@Example.org>";
  struct Case {
    const char* name;
    int16_t code;
    bool want;
    const char* log_suffix;
    bool trigger_a;
    const char* cached;  // the AddToRcptlist call's verdict, or null when none
  };
  // The last three codes show that only the first character of the number decides: 250 is read as
  // '2', -1 as '-', and 30 as '3', which also adds the trigger. Codes 3 and 7 are refusals that
  // are not stored, so the next question goes to the server again.
  const Case cases[] = {
      {"0 acceptable", 0, true, ": Acceptable", false, "0"},
      {"3 not valid", 3, false, ": Not valid", true, nullptr},
      {"6 not valid", 6, false, ": Not valid", false, "6"},
      {"7 not valid", 7, false, ": Not valid", false, nullptr},
      {"8 not valid", 8, false, ": Not valid", true, "8"},
      {"250 acceptable", 250, true, ": Acceptable", false, nullptr},
      {"-1 acceptable", -1, true, ": Acceptable", false, nullptr},
      {"30 not valid", 30, false, ": Not valid", true, nullptr},
  };
  for (const Case& c : cases) {
    // Clears orvik's list and its recorded calls. Otherwise the 0 stored by the first case would
    // be a cache hit in the second, and the scripted code would never be read.
    reset_();
    script_verdict_(address.c_str(), c.code);
    Connection conn(host_);
    const size_t log_start = host_.log().size();
    const size_t lookups = host_.lookup_calls().size();
    EXPECT_EQ(VerifyAddress(conn.session(), address, kVerifyRecipient), c.want) << c.name;
    EXPECT_EQ(HasTrigger(conn.session(), kTriggerPrimaryRefused), c.trigger_a) << c.name;
    // The server's name comes from the list entry, while the address keeps its own letter case on
    // its way to orvik.
    std::vector<std::string> want_calls = {"CacheCheck " + address + " missing",
                                           "checkaddress MX.EXAMPLE.ORG " + address};
    if (c.cached) want_calls.push_back("AddToRcptlist " + address + " " + c.cached);
    EXPECT_EQ(OrvikCalls(), want_calls) << c.name;
    // Type 11 with priority 20 is what a lookup entry at info priority looks like here; the detail
    // entries in later tests carry 25.
    EXPECT_EQ(LogFrom(log_start), (std::vector<LogEntry>{{11, 20, address + c.log_suffix}}))
        << c.name;
    EXPECT_EQ(host_.lookup_calls().size(), lookups) << c.name << ": the host was asked";
  }
}

TEST_F(VerificationTest, CacheHitDecidesWithoutTheServerAndIsStoredAgain) {
  SetPrimaryServers(kPrimaryServers);
  UseOrvik();
  const std::string address = "<user@sub.example.net>";
  struct Case {
    const char* name;
    char verdict;
    bool want;
    const char* log_suffix;
    bool trigger_a;
  };
  // Only 0, 6 and 8 appear, the verdicts ActOnVerdict puts in the list.
  const Case cases[] = {
      {"0", '0', true, ": Acceptable", false},
      {"6", '6', false, ": Not valid", false},
      {"8", '8', false, ": Not valid", true},
  };
  for (const Case& c : cases) {
    reset_();
    seed_(address.c_str(), c.verdict);
    // The contradicting 3 makes a wrong path visible: if the server were asked, the 0 case would
    // turn false and the 6 case would gain a trigger.
    script_verdict_(address.c_str(), 3);  // never asked
    Connection conn(host_);
    const size_t log_start = host_.log().size();
    EXPECT_EQ(VerifyAddress(conn.session(), address, kVerifyRecipient), c.want) << c.name;
    EXPECT_EQ(HasTrigger(conn.session(), kTriggerPrimaryRefused), c.trigger_a) << c.name;
    // The second call is the renewed storing of the hit; no checkaddress may stand between the
    // two.
    EXPECT_EQ(OrvikCalls(),
              (std::vector<std::string>{"CacheCheck " + address + " found " + c.verdict,
                                        "AddToRcptlist " + address + " " + c.verdict}))
        << c.name;
    EXPECT_EQ(LogFrom(log_start),
              (std::vector<LogEntry>{{11, 25, "Rcpt cache hit"}, {11, 20, address + c.log_suffix}}))
        << c.name;
  }
}

TEST_F(VerificationTest, RefreshLineReportsRemovedAndRemaining) {
  SetPrimaryServers(kPrimaryServers);
  UseOrvik();
  const std::string address = "<user@example.org>";
  const std::string refreshed = "Rcpt list refreshed, 3 items removed, 12 remaining.";
  struct Case {
    const char* name;
    bool cached;
    std::vector<LogEntry> want;
  };
  const Case cases[] = {
      {"server answer", false, {{11, 20, refreshed}, {11, 20, address + ": Acceptable"}}},
      {"cache answer",
       true,
       {{11, 25, "Rcpt cache hit"}, {11, 20, refreshed}, {11, 20, address + ": Acceptable"}}},
  };
  for (const Case& c : cases) {
    reset_();
    // Both cases reach 12 entries: 12 others, or 11 others and the address itself. In the uncached
    // case the line still says 12, not 13, because the count is read before the new verdict is
    // stored.
    for (int i = 0; i < (c.cached ? 11 : 12); ++i) {
      seed_(("<other" + std::to_string(i) + "@example.org>").c_str(), '0');
    }
    if (c.cached) seed_(address.c_str(), '0');
    // Makes the next CacheCheck report three removals; the seeded entries stay, so 12 remain.
    script_removal_(3);
    Connection conn(host_);
    const size_t log_start = host_.log().size();
    EXPECT_TRUE(VerifyAddress(conn.session(), address, kVerifyRecipient)) << c.name;
    EXPECT_EQ(LogFrom(log_start), c.want) << c.name;
  }
}

TEST_F(VerificationTest, VerboseLoggingAnnouncesEachServerQuery) {
  SetPrimaryServers(kPrimaryServers);
  UseOrvik();
  host::SetVerboseLogging(true);
  Connection conn(host_);
  const size_t log_start = host_.log().size();
  EXPECT_TRUE(VerifyAddress(conn.session(), "<a@example.org>", kVerifyRecipient));
  // The announcement is a general entry (10) at detail priority (25) and comes before the result.
  // No cache line appears, since the address was not in the list.
  EXPECT_EQ(LogFrom(log_start),
            (std::vector<LogEntry>{{10, 25, "Verifying address <a@example.org>"},
                                   {11, 20, "<a@example.org>: Acceptable"}}));
}

TEST_F(VerificationTest, LongAddressIsCutForOrvikAndLoggedWhole) {
  SetPrimaryServers(kPrimaryServers);
  UseOrvik();
  // The address is 1 + 300 + 13 = 314 characters long. Cut to 255 it is the bracket and 254
  // letters, with no at sign left, so the server must be found from the whole address before the
  // cut.
  const std::string address = "<" + std::string(300, 'a') + "@example.org>";
  const std::string cut = address.substr(0, 255);
  Connection conn(host_);
  const size_t log_start = host_.log().size();
  EXPECT_TRUE(VerifyAddress(conn.session(), address, kVerifyRecipient));
  // All three calls carry the same cut text; a list entry stored under another form would not be
  // found by the next check.
  EXPECT_EQ(OrvikCalls(), (std::vector<std::string>{"CacheCheck " + cut + " missing",
                                                    "checkaddress MX.EXAMPLE.ORG " + cut,
                                                    "AddToRcptlist " + cut + " 0"}));
  EXPECT_EQ(LogFrom(log_start), (std::vector<LogEntry>{{11, 20, address + ": Acceptable"}}));
}

TEST_F(VerificationTest, LineBreaksInTheAddressBecomeBlanksInTheLog) {
  SetPrimaryServers(kPrimaryServers);
  UseOrvik();
  host::SetVerboseLogging(true);
  Connection conn(host_);
  const size_t log_start = host_.log().size();
  EXPECT_TRUE(VerifyAddress(conn.session(), "<a\r\nb@example.org>", kVerifyRecipient));
  // Each of the two characters becomes one blank, so an address cannot split a log entry in two.
  // The verification code hands the address over unchanged; the replacement happens on the logging
  // side.
  EXPECT_EQ(LogFrom(log_start),
            (std::vector<LogEntry>{{10, 25, "Verifying address <a  b@example.org>"},
                                   {11, 20, "<a  b@example.org>: Acceptable"}}));
}

// The sender is asked about once per transaction: the MAIL FROM stage's answer serves every
// RCPT TO of the transaction, also when orvik's cache would not (here it never holds it).
TEST_F(VerificationTest, TheSenderIsAskedOncePerTransaction) {
  SetPrimaryServers(kPrimaryServers);
  UseOrvik();
  struct Case {
    const char* name;
    int16_t code;
    bool want;
    bool trigger_a;
  };
  // Codes 1 and 7 are never put in orvik's list, so only the sender table can prevent repeated
  // questions; 8 is stored in both places.
  const Case cases[] = {
      {"no answer", 1, true, false},
      {"a temporary refusal", 7, false, false},
      {"unknown", 8, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_();
    script_verdict_("<s@example.org>", c.code);
    // The sender table is not cleared between cases, so this relies on each Connection having a
    // TransactionId of its own.
    Connection conn(host_);
    const size_t log_start = host_.log().size();
    for (int i = 0; i < 50; ++i) {
      // From the second call on the letter case differs, which must still count as the same
      // sender. Only the first spelling reaches orvik.
      EXPECT_EQ(VerifySender(conn.session(), i == 0 ? "<s@example.org>" : "<S@example.ORG>"),
                c.want);
    }
    EXPECT_EQ(HasTrigger(conn.session(), kTriggerPrimaryRefused), c.trigger_a);
    std::vector<std::string> want_calls = {"CacheCheck <s@example.org> missing",
                                           "checkaddress MX.EXAMPLE.ORG <s@example.org>"};
    if (c.code == 8) want_calls.push_back("AddToRcptlist <s@example.org> 8");
    EXPECT_EQ(OrvikCalls(), want_calls);
    EXPECT_EQ(LogFrom(log_start).size(), 1u) << "one log line for the one verification";

    // Another sender, a new transaction and another connection are asked again.
    EXPECT_EQ(VerifySender(conn.session(), "<t@example.org>"), true);
    // The table holds one sender per connection, so the question about the other sender has
    // replaced this one, and it is asked again.
    EXPECT_EQ(VerifySender(conn.session(), "<s@example.org>"), c.want);
    ForgetSender(conn.record().TransactionId);
    EXPECT_EQ(VerifySender(conn.session(), "<s@example.org>"), c.want);
    Connection other(host_);
    EXPECT_EQ(VerifySender(other.session(), "<s@example.org>"), c.want);
    int checks = 0;
    for (const std::string& call : OrvikCalls()) checks += call.starts_with("checkaddress") ? 1 : 0;
    // For 1 and 7 the server is asked five times: the first sender, the other one, the first
    // again, after ForgetSender, and on the second connection. For 8 only the first two reach it.
    EXPECT_EQ(checks, c.code == 8 ? 2 : 5) << "a cached verdict serves the later asks";
  }
}

TEST_F(VerificationTest, AHostSenderIsAskedOfTheHostEachTime) {
  // Uses its own short list, because kPrimaryServers includes local.test and would send the first
  // two questions to orvik instead of the host.
  SetPrimaryServers("[PRIMARY SERVERS]\nexample.org: mx.example.org\n");
  UseOrvik();
  Connection conn(host_);
  const size_t lookups = host_.lookup_calls().size();
  EXPECT_FALSE(VerifySender(conn.session(), "<nobody@local.test>"));
  EXPECT_FALSE(VerifySender(conn.session(), "<nobody@local.test>"));
  EXPECT_TRUE(VerifySender(conn.session(), "<s@other.test>"));
  EXPECT_EQ(host_.lookup_calls().size(), lookups + 3);
  EXPECT_TRUE(OrvikCalls().empty());
  // Only verdicts from a primary server are remembered, so the table stays empty.
  EXPECT_EQ(TransactionSenders().Count(), 0u);
}

// Past the limit a client network's addresses are not asked about: acceptable, not cached,
// and one log line says so each time the network goes over the limit. The cache still serves.
TEST_F(VerificationTest, CalloutsPerClientNetworkAreLimited) {
  // The limit is read from the plugin's own settings file, separate from the host's file that
  // holds the server list.
  host_.work_dir().Write("vorlyn.ini", "[Verify]\nCalloutsPerMinute=2\n");
  settings::LoadOwnSettings();
  SetPrimaryServers(kPrimaryServers);
  UseOrvik();
  seed_("<cached@example.org>", '8');
  const std::string over =
      "Primary server callouts for 11.12.13.0/24 over the limit of 2 a minute: its addresses "
      "are accepted unverified for now";
  for (int i = 0; i < 5; ++i) {
    // Each address is scripted as refused, so a true result below can only mean that the server
    // was not asked.
    script_verdict_(("<u" + std::to_string(i) + "@example.org>").c_str(), 8);
  }
  Connection conn(host_);
  const size_t log_start = host_.log().size();
  // The first two questions use up the allowance of two. A place comes back after 30 seconds, so
  // the steps below rely on running within that time.
  EXPECT_FALSE(VerifyAddress(conn.session(), "<u0@example.org>", kVerifyRecipient));
  EXPECT_FALSE(VerifyAddress(conn.session(), "<u1@example.org>", kVerifyRecipient));
  EXPECT_TRUE(VerifyAddress(conn.session(), "<u2@example.org>", kVerifyRecipient));
  // The sender's check draws on the same allowance as the recipients'.
  EXPECT_TRUE(VerifySender(conn.session(), "<u3@example.org>"));
  // A hit needs no callout, so the seeded refusal still applies over the limit.
  EXPECT_FALSE(VerifyAddress(conn.session(), "<cached@example.org>", kVerifyRecipient));
  Connection neighbour(host_);  // the same /24
  neighbour.session().record().ClientIp = "11.12.13.200";
  EXPECT_TRUE(VerifyAddress(neighbour.session(), "<u4@example.org>", kVerifyRecipient));
  Connection elsewhere(host_);
  elsewhere.session().record().ClientIp = "11.12.14.1";
  // Another /24 has a full allowance, so the server is asked and refuses. This also shows that the
  // acceptance given to the neighbour for the same address was not stored.
  EXPECT_FALSE(VerifyAddress(elsewhere.session(), "<u4@example.org>", kVerifyRecipient));
  int checks = 0;
  for (const std::string& call : OrvikCalls()) checks += call.starts_with("checkaddress") ? 1 : 0;
  // The three callouts are u0, u1 and the last question about u4.
  EXPECT_EQ(checks, 3);
  const std::vector<LogEntry> log = LogFrom(log_start);
  // Three questions were turned away in a row (u2, u3 and the neighbour's u4), but only the first
  // of them is logged.
  EXPECT_EQ(std::count(log.begin(), log.end(), LogEntry{11, 20, over}), 1);
  EXPECT_NE(std::find(log.begin(), log.end(), LogEntry{11, 20, "<u2@example.org>: Acceptable"}),
            log.end());
}

TEST_F(VerificationTest, HostDecidesWhenNoPrimaryServerApplies) {
  SetPrimaryServers(kPrimaryServers);
  UseOrvik();
  struct Case {
    const char* name;
    const char* address;
    int mode;
    bool want;
  };
  // The first three cases use listed domains, so the mode alone keeps orvik out. In the last two
  // the mode would allow it, but no server is found: one address has no at sign, the other an
  // unlisted domain.
  const Case cases[] = {
      {"mode 0 ignores the list", "<nobody@local.test>", kVerifyKnownLocal, false},
      {"mode 1 ignores the list", "<nobody@local.test>", kVerifyLocalSender, true},
      {"mode 1, listed foreign domain", "<user@example.org>", kVerifyLocalSender, false},
      {"mode 3 without at sign", "<postmaster>", kVerifyRecipient, false},
      {"mode 3, domain not listed", "<user@other.test>", kVerifyRecipient, true},
  };
  for (const Case& c : cases) {
    reset_();
    Connection conn(host_);
    const size_t lookups = host_.lookup_calls().size();
    EXPECT_EQ(VerifyAddress(conn.session(), c.address, c.mode), c.want) << c.name;
    EXPECT_EQ(host_.lookup_calls().size(), lookups + 1) << c.name;
    // Not even the cache may be consulted when the host decides.
    EXPECT_TRUE(OrvikCalls().empty()) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::events
