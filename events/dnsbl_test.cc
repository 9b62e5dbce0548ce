/*
 * Runs the blocklist queries against a test host and, where a test installs it, a scripted dravix
 * that gives preset answers and records its calls. Tests feed an answer code through the symbols
 * UseDravix fetches, call the function under test, then compare the host's log, statistics updates
 * and lookups and the recorded queries with the expected ones. The host's logs grow for a whole
 * test, so a table row notes their size first and compares what came after. The scripted state is
 * reset before each row, which lets a row expect exactly one query or none.
 */
#include "events/dnsbl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "events/triggers.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "stats/statistics.h"
#include "tests/addons/scripted_addons.h"
#include "tests/testhost/test_host.h"
#include "tests/testhost/test_session.h"

namespace vorlyn::events {
namespace {

using testing::LogEntry;
using testing::TestHost;
using testing::TestSession;

// One event of a connection from client_ip: the test host's session and a Session over its
// record.
class Connection {
 public:
  // The members are built in declaration order: record_ is read from test_, and session_ is given
  // the address of record_. Declaring them in another order would use one before it exists.
  Connection(TestHost& host, const std::string& client_ip)
      : test_(host),
        record_(Record(test_, client_ip)),
        session_(kModuleSmtpServer, kEventSessionStart, &record_) {}
  Session& session() { return session_; }

 private:
  // Static because it runs while record_ is still being initialized. The address is set before the
  // record is taken, so that the record belongs to a connection from client_ip.
  static EventRecord Record(TestSession& test, const std::string& client_ip) {
    test.SetClientIp(client_ip);
    return test.record();
  }

  TestSession test_;
  EventRecord record_;
  Session session_;
};

using StatPairs = std::vector<std::pair<int32_t, int32_t>>;  // id, value

// dravix is absent unless a test installs the scripted one.
class DnsblTest : public ::testing::Test {
 protected:
  // Add-ons that an earlier test detected are dropped first, then detection runs against this
  // test's host, which has no dravix.so yet.
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    settings::ResetSettings();
    host::ReleaseAddons();
    host::DetectAddons();
    // Makes local.test a domain of the host's own; the test of local senders depends on it.
    host_.AddLocalUser("user@local.test");
  }
  // Runs before host_ is destroyed, so the add-ons go while the host they were found through still
  // exists.
  void TearDown() override { host::ReleaseAddons(); }

  // Detection has to run again here, since SetUp ran it before the file was there. Returns void
  // because the ASSERT macros need that.
  void UseDravix() {
    ASSERT_TRUE(host_.InstallAs("scripted_dravix.so", "dravix.so"));
    host::ReleaseAddons();
    host::DetectAddons();
    ASSERT_NE(host::Dravix(), nullptr);
    // Loads the same file the plug-in has just loaded. The script functions must reach the copy
    // the plug-in calls, or the answers set here would never be seen. The pointers are used long
    // after lib goes out of scope, so that copy has to stay loaded for the whole test.
    testing::LoadedLibrary lib = host_.Load("dravix.so");
    ASSERT_TRUE(lib.ok());
    answer_ = lib.Symbol<ScriptDravixAnswerFn>("ScriptDravixAnswer");
    cache_ = lib.Symbol<ScriptDravixCacheFn>("ScriptDravixCache");
    call_count_ = lib.Symbol<DravixCallCountFn>("DravixCallCount");
    call_ = lib.Symbol<DravixCallFn>("DravixCall");
    reset_ = lib.Symbol<ResetScriptedDravixFn>("ResetScriptedDravix");
  }

  // The calls dravix has recorded since the last reset, oldest index first. Needs UseDravix before
  // it: until then call_count_ and call_ are null.
  std::vector<DravixCallRecord> Queries() const {
    std::vector<DravixCallRecord> calls;
    DravixCallRecord call;
    for (int32_t i = 0; i < call_count_() && call_(i, &call); ++i) calls.push_back(call);
    return calls;
  }

  // n is a size taken earlier in the same test, so it never exceeds the present one. The log is
  // copied once because both iterators must come from the same vector.
  std::vector<LogEntry> LogFrom(size_t n) const {
    std::vector<LogEntry> log = host_.log();
    return std::vector<LogEntry>(log.begin() + static_cast<std::ptrdiff_t>(n), log.end());
  }

  // The statistics updates from the nth on, with ids among only (all when only is empty).
  StatPairs StatsFrom(size_t n, const std::vector<int32_t>& only = {}) const {
    // Keeps the order of the updates, so a comparison with the result checks their sequence as
    // well as their values.
    StatPairs pairs;
    std::vector<testing::StatsUpdateCall> updates = host_.stats_updates();
    for (size_t i = n; i < updates.size(); ++i) {
      if (only.empty() || std::find(only.begin(), only.end(), updates[i].id) != only.end()) {
        pairs.emplace_back(updates[i].id, updates[i].value);
      }
    }
    return pairs;
  }

  TestHost host_;
  ScriptDravixAnswerFn answer_ = nullptr;
  ScriptDravixCacheFn cache_ = nullptr;
  DravixCallCountFn call_count_ = nullptr;
  DravixCallFn call_ = nullptr;
  ResetScriptedDravixFn reset_ = nullptr;
};

// Negative as an int32_t (-2147483647): the sign marks a cached answer. Unlike -5, which also
// reports 5 removed items, this value must bring no refresh line.
constexpr int32_t kCacheHitOnly = static_cast<int32_t>(0x80000001u);
// As count_after: the cache keeps the size given as count_before.
constexpr int32_t kUnchanged = -1;

TEST_F(DnsblTest, QueryLogsAndCacheStatistics) {
  UseDravix();
  const std::string name = "1.2.3.4";
  const LogEntry performing{10, 25, "Performing Spamhaus query on 1.2.3.4."};
  const LogEntry cache_hit{11, 25, "DNSBL cache hit"};
  // info_out is what dravix leaves in Info, and its sign and size decide the rest. 0 is a fresh
  // answer with no statistics, 3 a fresh one that removed 3 items, -5 a cached one that removed 5.
  struct Case {
    const char* name;
    int32_t code;
    int32_t info_out;
    int32_t count_before;
    int32_t count_after;
    bool verbose;
    int32_t statistics_mode;
    std::vector<LogEntry> want_log;
    StatPairs want_stats;
  };
  // With -5 and a cache going from 12 to 7, 501 gets the size before the removal (12) and 500 the
  // size left (7); 502 and 503 come first, for the cache hit. Quiet mode drops the "Performing"
  // and "refreshed" lines but keeps the cache hit and listing lines. The lowest Info has a
  // magnitude of 2147483648, one more than an int32_t holds, so the count must be worked out in a
  // wider type.
  const Case cases[] = {
      {"fresh, not listed, verbose", 0, 0, 7, kUnchanged, true, 1, {performing}, {}},
      {"fresh, not listed, quiet", 0, 0, 7, kUnchanged, false, 1, {}, {}},
      {"code 1 is no hit", 1, 0, 7, kUnchanged, false, 1, {}, {}},
      {"fresh hit", 4, 0, 7, kUnchanged, false, 1, {{10, 20, "Spamhaus hit on 1.2.3.4 (4)."}}, {}},
      {"hit line also for an unmapped code",
       9,
       0,
       7,
       kUnchanged,
       false,
       1,
       {{10, 20, "Spamhaus hit on 1.2.3.4 (9)."}},
       {}},
      {"cache answer only",
       0,
       kCacheHitOnly,
       7,
       kUnchanged,
       true,
       1,
       {performing, cache_hit},
       {{502, 1}, {503, 40}, {500, 7}, {501, 7}}},
      {"statistics mode 0 still counts",
       0,
       kCacheHitOnly,
       7,
       kUnchanged,
       false,
       0,
       {cache_hit},
       {{502, 1}, {503, 40}, {500, 7}, {501, 7}}},
      {"cache answer, 5 removed",
       0,
       -5,
       12,
       7,
       true,
       2,
       {performing, cache_hit, {10, 25, "DNS cache refreshed, 5 items removed, 7 remaining."}},
       {{502, 1}, {503, 40}, {501, 12}, {500, 7}}},
      {"cache answer, 5 removed, quiet",
       0,
       -5,
       12,
       7,
       false,
       1,
       {cache_hit},
       {{502, 1}, {503, 40}, {501, 12}, {500, 7}}},
      {"cached listing, 5 removed",
       2,
       -5,
       12,
       7,
       false,
       1,
       {cache_hit, {10, 20, "Spamhaus hit on 1.2.3.4 (2)."}},
       {{502, 1}, {503, 40}, {501, 12}, {500, 7}}},
      {"fresh answer, 3 removed",
       0,
       3,
       10,
       7,
       true,
       1,
       {performing, {10, 25, "DNS cache refreshed, 3 items removed, 7 remaining."}},
       {{501, 10}, {500, 7}}},
      {"lowest Info",
       0,
       std::numeric_limits<int32_t>::min(),
       1,
       0,
       true,
       1,
       {performing,
        cache_hit,
        {10, 25, "DNS cache refreshed, 2147483648 items removed, 0 remaining."}},
       {{502, 1}, {503, 40}, {501, 1}, {500, 0}}},
  };
  for (const Case& c : cases) {
    reset_();
    cache_(c.count_before, 40);
    answer_(name.c_str(), c.code, c.info_out, c.count_after);
    host::SetVerboseLogging(c.verbose);
    host::SetStatisticsMode(c.statistics_mode);
    // Taken after the setters, so that only what the query itself causes is compared.
    const size_t log_start = host_.log().size();
    const size_t stats_start = host_.stats_updates().size();
    EXPECT_EQ(DnsblQuery(name), c.code) << c.name;
    EXPECT_EQ(LogFrom(log_start), c.want_log) << c.name;
    EXPECT_EQ(StatsFrom(stats_start), c.want_stats) << c.name;
    const std::vector<DravixCallRecord> queries = Queries();
    ASSERT_EQ(queries.size(), 1u) << c.name;
    EXPECT_EQ(std::string(queries[0].name), name) << c.name;
    EXPECT_EQ(queries[0].info_in, c.statistics_mode) << c.name << ": Info goes in as the mode";
    EXPECT_EQ(queries[0].extra_length, 0) << c.name;
  }
}

TEST_F(DnsblTest, NameIsCutTo255Characters) {
  UseDravix();
  // 250 letters and the 12 characters of ".example.org" make 262, so the cut falls inside the
  // domain and leaves ".exam" at the end.
  const std::string name = std::string(250, 'a') + ".example.org";
  const std::string cut = name.substr(0, 255);
  // Scripted under the cut name, so the code 6 comes back for the name as dravix receives it.
  answer_(cut.c_str(), 6, 0, kUnchanged);
  EXPECT_EQ(DnsblQuery(name), 6);
  const std::vector<DravixCallRecord> queries = Queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(std::string(queries[0].name), cut);
}

TEST_F(DnsblTest, NothingWithoutDravix) {
  // A public address, so that it is the absence of dravix and not the address check that prevents
  // the query.
  Connection conn(host_, "11.12.13.14");
  EXPECT_EQ(DnsblQuery("11.12.13.14"), 0);
  QueryClientAddress(conn.session());
  EXPECT_FALSE(SenderDomainInDbl(conn.session(), "MAIL FROM:<user@example.net>\r\n"));
  for (int trigger : {kTriggerSbl, kTriggerXbl, kTriggerPbl, kTriggerDbl}) {
    EXPECT_FALSE(HasTrigger(conn.session(), trigger)) << kTriggerLetters[trigger];
  }
  // Without dravix the host is not even asked whether the sender is local.
  EXPECT_TRUE(host_.lookup_calls().empty());
  EXPECT_TRUE(host_.log().empty());
  EXPECT_TRUE(host_.stats_updates().empty());
}

TEST_F(DnsblTest, ClientAddressCodesEarnOneTrigger) {
  UseDravix();
  const std::string ip = "11.12.13.14";
  struct Case {
    int32_t code;
    const char* want_letters;  // the check header's value afterwards
    StatPairs want_stats;
  };
  // Codes 2, 3 and 9 give S, 4 to 7 give X, 10 and 11 give P, each with one count in its own
  // statistic. The others, -1 among them, leave no letter and no count although the query was
  // made.
  const Case cases[] = {
      {0, "", {}},          {1, "", {}},          {2, "S", {{510, 1}}},  {3, "S", {{510, 1}}},
      {4, "X", {{520, 1}}}, {5, "X", {{520, 1}}}, {6, "X", {{520, 1}}},  {7, "X", {{520, 1}}},
      {8, "", {}},          {9, "S", {{510, 1}}}, {10, "P", {{530, 1}}}, {11, "P", {{530, 1}}},
      {12, "", {}},         {-1, "", {}},
  };
  for (const Case& c : cases) {
    reset_();
    answer_(ip.c_str(), c.code, 0, kUnchanged);
    // Mode 0 must not stop the trigger counts.
    host::SetStatisticsMode(0);
    // A new session for each code, as a letter earned by an earlier row would still be in the
    // header.
    Connection conn(host_, ip);
    const size_t stats_start = host_.stats_updates().size();
    QueryClientAddress(conn.session());
    // A header that was never added counts as an empty one here.
    EXPECT_EQ(FindAddedHeader(conn.session(), "X-SMTP-Check").value_or(""), c.want_letters)
        << "code " << c.code;
    EXPECT_EQ(StatsFrom(stats_start, {510, 520, 530, 540}), c.want_stats) << "code " << c.code;
    const std::vector<DravixCallRecord> queries = Queries();
    ASSERT_EQ(queries.size(), 1u) << "code " << c.code;
    EXPECT_EQ(std::string(queries[0].name), ip) << "code " << c.code;
  }
}

TEST_F(DnsblTest, PrivateClientAddressIsNeverQueried) {
  UseDravix();
  // Besides private and loopback addresses the list has texts that are no address, such as the one
  // with two "::", and IPv4-mapped ones, which are judged by the IPv4 address inside.
  for (const char* ip : {"192.168.1.5", "10.0.0.1", "127.0.0.1", "172.16.0.9", "", "not.an.ip",
                         "::1", "fd12:3456::1", "fe80::1", "2001:db8::5", "::ffff:10.1.2.3",
                         "::ffff:127.0.0.1", "2a00:1450::1::2"}) {
    reset_();
    // Code 4 would earn X, so a query made by mistake would show in the trigger too.
    answer_(ip, 4, 0, kUnchanged);
    Connection conn(host_, ip);
    QueryClientAddress(conn.session());
    EXPECT_EQ(call_count_(), 0) << ip;
    EXPECT_FALSE(HasTrigger(conn.session(), kTriggerXbl)) << ip;
  }
}

TEST_F(DnsblTest, PublicIPv6ClientIsQueriedInCanonicalForm) {
  UseDravix();
  struct Case {
    const char* ip;
    const char* want_query;
  };
  // In the second row the capitals become small, 081B loses its leading zero and 0:0:0 shrinks to
  // "::". The mapped address is asked as plain IPv4.
  const Case cases[] = {
      {"2a00:1450:4001:81b::200e", "2a00:1450:4001:81b::200e"},
      {"2A00:1450:4001:081B:0:0:0:200E", "2a00:1450:4001:81b::200e"},
      {"::ffff:11.12.13.14", "11.12.13.14"},
  };
  for (const Case& c : cases) {
    reset_();
    // The answer is tied to the canonical text, so the X trigger below also shows that the query
    // used it.
    answer_(c.want_query, 4, 0, kUnchanged);
    Connection conn(host_, c.ip);
    QueryClientAddress(conn.session());
    const std::vector<DravixCallRecord> queries = Queries();
    ASSERT_EQ(queries.size(), 1u) << c.ip;
    EXPECT_EQ(std::string(queries[0].name), c.want_query) << c.ip;
    EXPECT_TRUE(HasTrigger(conn.session(), kTriggerXbl)) << c.ip;
  }
}

TEST_F(DnsblTest, SenderDomainCodes) {
  UseDravix();
  const char* line = "MAIL FROM:<user@Example.NET> SIZE=100\r\n";
  struct Case {
    int32_t code;
    bool want;
  };
  // The codes differ from those of a client address: 3 and 7 earn a trigger there but mean nothing
  // for a domain.
  const Case cases[] = {{2, true},  {4, true},  {5, true},  {6, true},   {0, false},
                        {1, false}, {3, false}, {7, false}, {10, false}, {11, false}};
  for (const Case& c : cases) {
    reset_();
    // The domain is asked as written, capitals kept, without the ">" and the SIZE parameter.
    answer_("Example.NET", c.code, 0, kUnchanged);
    Connection conn(host_, "11.12.13.14");
    const size_t stats_start = host_.stats_updates().size();
    EXPECT_EQ(SenderDomainInDbl(conn.session(), line), c.want) << "code " << c.code;
    EXPECT_EQ(HasTrigger(conn.session(), kTriggerDbl), c.want) << "code " << c.code;
    EXPECT_EQ(StatsFrom(stats_start, {510, 520, 530, 540}),
              (c.want ? StatPairs{{540, 1}} : StatPairs{}))
        << "code " << c.code;
    const std::vector<DravixCallRecord> queries = Queries();
    ASSERT_EQ(queries.size(), 1u) << "code " << c.code;
    EXPECT_EQ(std::string(queries[0].name), "Example.NET") << "code " << c.code;
  }
  // The host receives the whole command line, with parameters and line end, not just the address.
  EXPECT_EQ(host_.lookup_calls().back(), line);
}

TEST_F(DnsblTest, SenderTheHostCallsLocalIsNotQueried) {
  UseDravix();
  // The host does not call a command line with an address of its own domain non-local.
  for (const char* line :
       {"MAIL FROM:<user@local.test>\r\n", "MAIL FROM:<nobody@local.test>\r\n"}) {
    reset_();
    // Code 2 would list the domain, so a false result can only come from skipping the query.
    answer_("local.test", 2, 0, kUnchanged);
    Connection conn(host_, "11.12.13.14");
    EXPECT_FALSE(SenderDomainInDbl(conn.session(), line)) << line;
    // The host is asked first, and its answer alone keeps dravix from being called.
    EXPECT_EQ(host_.lookup_calls().back(), line);
    EXPECT_EQ(call_count_(), 0) << line;
    EXPECT_FALSE(HasTrigger(conn.session(), kTriggerDbl)) << line;
  }
}

}  // namespace
}  // namespace vorlyn::events
