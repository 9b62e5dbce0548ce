/*
 * Checks how the settings unit turns ini text into values, log lines and saved parameters, going
 * through its public functions only. A test writes a file into the test host's work directory,
 * runs a load or save, then compares the getters, the host log or the rewritten file. The settings
 * and plug-in state are global to the process, so the fixture puts them back before a test starts,
 * and table tests that need defaults reset again between rows. The host log only grows during a
 * test, which is why log checks either cut off the older entries or look at the last one.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "tests/testhost/test_host.h"

namespace vorlyn::settings {
namespace {

using testing::LogEntry;
using testing::TestHost;

// The plug-in's units talk to this host; add-on presence comes from files made before.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    // Clears what an earlier test in the same process loaded; without it the default values
    // expected below would depend on test order.
    ResetSettings();
  }
  // Loads "vorlyn.ini" holding ini from the defaults; the log lines that wrote.
  std::vector<LogEntry> LoadIni(const char* ini) {
    host_.work_dir().Write("vorlyn.ini", ini);
    ResetSettings();
    // Taken after the reset and just before the load, so the entries returned are those the load
    // wrote, even when a test calls this helper many times.
    const size_t before = host_.log().size();
    LoadOwnSettings();
    std::vector<LogEntry> log = host_.log();
    log.erase(log.begin(), log.begin() + static_cast<long>(before));
    return log;
  }
  void DetectAddons() {
    host::ReleaseAddons();
    host::DetectAddons();
  }
  // The test framework builds a new fixture object for each test, so this host and its log do not
  // carry over from one test to the next.
  TestHost host_;
};

// The reloads run on top of the loaded values with no reset in between, so a return to a default
// must come from the reload itself.
TEST_F(SettingsTest, ReloadTakesKeysGoneFromTheFileBackToTheirDefaults) {
  LoadIni("[Blacklist]\nWatchlist_Count=9\nIPv6_Prefix=48\n[Subjects]\nLearned_Days=3\n");
  // Stops the test if the first load did not take effect, since the later check for the default 5
  // would then prove nothing.
  ASSERT_EQ(WatchlistCountLimit(), 9);
  host_.work_dir().Write("vorlyn.ini", "[Blacklist]\nIPv6_Prefix=56\n");
  LoadOwnSettings(/*reload=*/true);
  EXPECT_EQ(WatchlistCountLimit(), 5);
  EXPECT_EQ(IPv6PrefixBits(), 56);
  // The whole Subjects section is gone from the second file, so the lifetime returns from 3 days
  // to 7: 7 * 86400000 = 604800000 ms.
  EXPECT_EQ(LearnedSignatureLifetimeMs(), uint64_t{7} * 86400000);
  // Without any file, every key is at its default again.
  std::remove((host_.work_dir().path() + "/vorlyn.ini").c_str());
  LoadOwnSettings(/*reload=*/true);
  EXPECT_EQ(IPv6PrefixBits(), 64);
  // A start-up without the file changes nothing (as before).
  LoadIni("[Blacklist]\nWatchlist_Count=9\n");
  std::remove((host_.work_dir().path() + "/vorlyn.ini").c_str());
  // Without the reload flag a missing file leaves the 9 in place, where the reload above took the
  // prefix back to 64.
  LoadOwnSettings();
  EXPECT_EQ(WatchlistCountLimit(), 9);
}

TEST_F(SettingsTest, OwnSettingsTable) {
  struct Case {
    const char* name;
    const char* ini;
    int32_t want_count;
    uint64_t want_ms;
    // Compared as a whole and in order; an empty list means the load must write nothing to the
    // log.
    std::vector<LogEntry> want_log;
  };
  // An accepted number is logged as it was written, so $10 counts as hexadecimal 16 but is quoted
  // as $10. Text that is not wholly a number, such as 2x, is ignored without a log line, while a
  // number out of range is refused with one; both leave the default. The top of the minutes range
  // keeps the product within a signed 32-bit value: 35791 * 60000 = 2147460000 fits below
  // 2147483647, 35792 * 60000 = 2147520000 does not.
  const Case cases[] = {
      {"both keys",
       "[Blacklist]\nWatchlist_Count = 9\nWatchlist_Minutes = 5\n",
       9,
       300000,
       {{10, 20, "Vorlyn: Count limit for IP watchlist set to 9"},
        {10, 20, "Vorlyn: Time limit for IP watchlist set to 5 minutes"}}},
      {"hex text quoted as written",
       "[blacklist]\nwatchlist_count=$10\n",
       16,
       120000,
       {{10, 20, "Vorlyn: Count limit for IP watchlist set to $10"}}},
      {"TTL not read without the tracker", "[Blacklist]\nTTL = 12\n", 5, 120000, {}},
      {"not a number",
       "[Blacklist]\nWatchlist_Count = many\nWatchlist_Minutes = 2x\n",
       5,
       120000,
       {}},
      {"wrong section", "[Other]\nWatchlist_Count = 9\n", 5, 120000, {}},
      {"largest minutes",
       "[Blacklist]\nWatchlist_Minutes = 35791\n",
       5,
       35791ull * 60000,
       {{10, 20, "Vorlyn: Time limit for IP watchlist set to 35791 minutes"}}},
      {"minutes too large",
       "[Blacklist]\nWatchlist_Minutes = 35792\n",
       5,
       120000,
       {{10, 10, "Vorlyn: Watchlist_Minutes value 35792 refused, allowed range is 0 to 35791"}}},
      {"negative count",
       "[Blacklist]\nWatchlist_Count = -1\n",
       5,
       120000,
       {{10, 10, "Vorlyn: Watchlist_Count value -1 refused, allowed range is 0 to 2147483647"}}},
  };
  for (const Case& c : cases) {
    TestHost::Current()->work_dir().Write("vorlyn.ini", c.ini);
    // Needed for each row: a start-up load leaves keys absent from the file untouched, so a 9 from
    // an earlier row would show up in the rows that expect 5.
    ResetSettings();
    const size_t before = host_.log().size();
    LoadOwnSettings();
    // A copy, so cutting off the older entries leaves the host's own log as it is.
    std::vector<LogEntry> log = host_.log();
    log.erase(log.begin(), log.begin() + before);
    EXPECT_EQ(log, c.want_log) << c.name;
    EXPECT_EQ(WatchlistCountLimit(), c.want_count) << c.name;
    EXPECT_EQ(WatchlistTimeLimitMs(), c.want_ms) << c.name;
  }
}

TEST_F(SettingsTest, SubjectListBounds) {
  struct Case {
    const char* name;
    const char* ini;
    int32_t want_watch;
    int32_t want_learned;
    uint64_t want_lifetime_ms;
    std::vector<LogEntry> want_log;
    // The initializer lets rows that do not set Learn_Networks leave the field out; they then
    // expect the default of 1.
    int32_t want_networks = 1;
  };
  // 64 bits wide because the 30-day row needs 2592000000 ms, more than a 32-bit int holds.
  constexpr uint64_t kDay = 86400000;
  // Zero is judged per key: Learned_Max takes it as keeping none, Learned_Days takes it as no
  // expiry and the getter then returns 0 ms, while Watch_Entries and Learn_Networks start at 1 and
  // refuse it. Callers of the lifetime getter must therefore not read 0 as already expired. The
  // refusals at 3651 and 33 lie one past the upper limits of 3650 and 32.
  const Case cases[] = {
      {"defaults", "", 50000, 10000, 7 * kDay, {}},
      {"all three",
       "[Subjects]\nWatch_Entries = 100000\nLearned_Max = 20\nLearned_Days = 30\n",
       100000,
       20,
       30 * kDay,
       {{10, 20, "Vorlyn: Subject watch list limit set to 100000 entries"},
        {10, 20, "Vorlyn: Learned subject signature limit set to 20 signatures"},
        {10, 20, "Vorlyn: Learned subject signatures expire after 30 days (0: never)"}}},
      {"learned never expire, none kept",
       "[Subjects]\nLearned_Max = 0\nLearned_Days = 0\n",
       50000,
       0,
       0,
       {{10, 20, "Vorlyn: Learned subject signature limit set to 0 signatures"},
        {10, 20, "Vorlyn: Learned subject signatures expire after 0 days (0: never)"}}},
      {"out of range",
       "[Subjects]\nWatch_Entries = 0\nLearned_Days = 3651\n",
       50000,
       10000,
       7 * kDay,
       {{10, 10, "Vorlyn: Watch_Entries value 0 refused, allowed range is 1 to 10000000"},
        {10, 10, "Vorlyn: Learned_Days value 3651 refused, allowed range is 0 to 3650"}}},
      {"in the Blacklist section they are not read", "[Blacklist]\nLearned_Max = 3\n", 50000,
       10000, 7 * kDay, {}},
      {"learned from three networks", "[Subjects]\nLearn_Networks = 3\n", 50000, 10000,
       7 * kDay, {{10, 20, "Vorlyn: A subject is learned once it came from 3 client networks"}},
       3},
      {"networks at the top of the range", "[Subjects]\nLearn_Networks = 32\n", 50000, 10000,
       7 * kDay, {{10, 20, "Vorlyn: A subject is learned once it came from 32 client networks"}},
       32},
      {"networks out of range",
       "[Subjects]\nLearn_Networks = 33\n",
       50000,
       10000,
       7 * kDay,
       {{10, 10, "Vorlyn: Learn_Networks value 33 refused, allowed range is 1 to 32"}}},
      {"no networks is refused too", "[Subjects]\nLearn_Networks = 0\n", 50000, 10000,
       7 * kDay, {{10, 10, "Vorlyn: Learn_Networks value 0 refused, allowed range is 1 to 32"}}},
  };
  for (const Case& c : cases) {
    // Must come first in the loop, as the getters below report what this call loaded.
    EXPECT_EQ(LoadIni(c.ini), c.want_log) << c.name;
    EXPECT_EQ(SubjectWatchLimit(), c.want_watch) << c.name;
    EXPECT_EQ(LearnedSignatureLimit(), c.want_learned) << c.name;
    EXPECT_EQ(LearnedSignatureLifetimeMs(), c.want_lifetime_ms) << c.name;
    EXPECT_EQ(SubjectLearnNetworks(), c.want_networks) << c.name;
  }
}

TEST_F(SettingsTest, IPv6PrefixNamesTheClient) {
  struct Case {
    const char* name;
    const char* ini;
    int32_t want_bits;
    const char* want_key;  // of 2001:db8:aa:bb:1:2:3:4
    std::vector<LogEntry> want_log;
  };
  // The prefix decides how many 16-bit groups of the address survive in the key: 64 keeps four, 48
  // keeps three, and the rest collapses into "::" followed by the length. At 128 the key is the
  // plain address without a length. Refused values fall back to 64, so the key does too.
  const Case cases[] = {
      {"default", "", 64, "2001:db8:aa:bb::/64", {}},
      {"a /48",
       "[Blacklist]\nIPv6_Prefix = 48\n",
       48,
       "2001:db8:aa::/48",
       {{10, 20, "Vorlyn: IPv6 clients are blacklisted and watched by their /48 network"}}},
      {"each address", "[Blacklist]\nIPv6_Prefix = 128\n", 128, "2001:db8:aa:bb:1:2:3:4",
       {{10, 20, "Vorlyn: IPv6 clients are blacklisted and watched by their /128 network"}}},
      {"too short",
       "[Blacklist]\nIPv6_Prefix = 8\n",
       64,
       "2001:db8:aa:bb::/64",
       {{10, 10, "Vorlyn: IPv6_Prefix value 8 refused, allowed range is 16 to 128"}}},
      {"too long",
       "[Blacklist]\nIPv6_Prefix = 129\n",
       64,
       "2001:db8:aa:bb::/64",
       {{10, 10, "Vorlyn: IPv6_Prefix value 129 refused, allowed range is 16 to 128"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadIni(c.ini), c.want_log) << c.name;
    EXPECT_EQ(IPv6PrefixBits(), c.want_bits) << c.name;
    EXPECT_EQ(ClientKey("2001:db8:aa:bb:1:2:3:4"), c.want_key) << c.name;
    // An IPv4 client keeps its full address as key, whatever the IPv6 prefix is set to.
    EXPECT_EQ(ClientKey("192.0.2.7"), "192.0.2.7") << c.name;
  }
}

// Covers two loads in a row, first with no file and then with one holding only a comment; neither
// may count as an error, so the log has to stay empty.
TEST_F(SettingsTest, MissingOrEmptyFileChangesNothing) {
  LoadOwnSettings();
  host_.work_dir().Write("vorlyn.ini", "; nothing here\n");
  LoadOwnSettings();
  EXPECT_TRUE(host_.log().empty());
  EXPECT_EQ(WatchlistCountLimit(), 5);
  EXPECT_EQ(WatchlistTimeLimitMs(), 120000u);
}

TEST_F(SettingsTest, DnsblZoneNames) {
  struct Case {
    const char* name;
    const char* ini;  // null: no file
    DnsblZones want;
  };
  // Built from the struct's own initializers, so the expectations follow the header if a default
  // zone changes.
  const DnsblZones defaults;
  // A value that is empty or only blanks counts as not set and keeps the default, and blanks
  // around a name are trimmed, so " pbl.test " becomes "pbl.test".
  const Case cases[] = {
      {"no file", nullptr, defaults},
      {"all four", "[DNSBL]\nSBL=sbl.test\nXBL=xbl.test\nPBL=pbl.test\nDBL=dbl.test\n",
       {"sbl.test", "xbl.test", "pbl.test", "dbl.test"}},
      {"empty and blank keep the default", "[DNSBL]\nSBL=\nXBL=  \nPBL= pbl.test \n",
       {defaults.sbl, defaults.xbl, "pbl.test", defaults.dbl}},
      {"other section ignored", "[Blacklist]\nDBL=dbl.test\n", defaults},
  };
  for (const Case& c : cases) {
    ResetSettings();
    // A reload without the keys goes back to the public names.
    host_.work_dir().Write("vorlyn.ini", "[DNSBL]\nSBL=old.test\n");
    // Plants old.test as the SBL zone, so that a row expecting the default shows the next load
    // replaced it and did not merely leave it alone.
    LoadOwnSettings();
    if (c.ini) {
      host_.work_dir().Write("vorlyn.ini", c.ini);
    } else {
      std::remove("vorlyn.ini");
    }
    // Runs without the reload flag, yet rows lacking an SBL key expect the default and not
    // old.test: zone names are set anew at each load, unlike the watch list count, which such a
    // load leaves as it was.
    LoadOwnSettings();
    const DnsblZones got = DnsblZoneNames();
    EXPECT_EQ(got.sbl, c.want.sbl) << c.name;
    EXPECT_EQ(got.xbl, c.want.xbl) << c.name;
    EXPECT_EQ(got.pbl, c.want.pbl) << c.name;
    EXPECT_EQ(got.dbl, c.want.dbl) << c.name;
  }
}

TEST_F(SettingsTest, HostSettingsLists) {
  host_.work_dir().Write("MERCURY.INI",
                         "[MERCURY]\nLogLevel: 25\n"
                         "[DOMAINS]\nhost1: [1.2.3.4]\nhost2: [10.0.0.1]\nhost3: [1.2.3]\n"
                         "host4: example.com\nhost5: [8.8.8.8]\nhost6: [IPv6:2A00:1450:0::1]\n"
                         "host7: [IPv6:fd00::1]\nhost8: [IPv6:2a00::1::2]\n"
                         "[PRIMARY SERVERS]\nexample.org: mx.example.org\n"
                         "[MercuryS]\nCompliance_Exceptions: compliance.txt\n");
  host_.work_dir().Write("compliance.txt", "*@partner.example\r\n\r\nlist@Vendor.example\n");
  LoadHostSettings();
  // The accepted literals keep the file's order, and IPv6 is stored in its short lower-case form:
  // 2A00:1450:0::1 becomes 2a00:1450::1. The plain text comparison in OwnAddressesContain depends
  // on that one spelling.
  EXPECT_EQ(OwnAddresses(),
            (std::vector<std::u16string>{u"1.2.3.4", u"8.8.8.8", u"2a00:1450::1"}));
  EXPECT_EQ(PrimaryServers(), (std::vector<std::u16string>{u"EXAMPLE.ORG MX.EXAMPLE.ORG"}));
  // Both line endings are accepted and the blank line is dropped. The patterns are stored in upper
  // case, while the paths checked below match in any case.
  EXPECT_EQ(ComplianceExceptions(),
            (std::vector<std::u16string>{u"*@PARTNER.EXAMPLE", u"LIST@VENDOR.EXAMPLE"}));
  EXPECT_TRUE(host::VerboseLogging());

  struct Case {
    const char16_t* path;
    bool want;
  };
  const Case cases[] = {{u"<someone@partner.example>", true},
                        {u"<LIST@vendor.example>", true},
                        {u"<other@vendor.example>", false},
                        {u"<>", false},
                        {u"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsComplianceException(c.path), c.want);
}

TEST_F(SettingsTest, LogLevelTable) {
  struct Case {
    const char* value;
    bool before;
    bool want;
  };
  // Level 25 turns verbose logging on and 20 turns it off; $19 is hexadecimal for 25. The two
  // "loud" rows differ only in the state beforehand, showing that an unreadable level leaves the
  // flag alone.
  const Case cases[] = {{"25", false, true},
                        {"20", true, false},
                        {"loud", true, true},
                        {"loud", false, false},
                        {"$19", false, true}};
  for (const Case& c : cases) {
    host_.work_dir().Write("MERCURY.INI", std::string("[MERCURY]\nLogLevel: ") + c.value + "\n");
    // Has to precede the load, because for an unreadable level the result is simply this earlier
    // state.
    host::SetVerboseLogging(c.before);
    LoadHostSettings();
    EXPECT_EQ(host::VerboseLogging(), c.want) << c.value;
  }
}

TEST_F(SettingsTest, MissingHostIniLeavesListsEmpty) {
  LoadHostSettings();
  EXPECT_TRUE(OwnAddresses().empty());
  EXPECT_FALSE(IsComplianceException(u"<a@b>"));
  EXPECT_FALSE(host::VerboseLogging());
}

TEST_F(SettingsTest, SaveParameterStringTable) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    const char* last_log;
  };
  const char* saved = "Vorlyn: Spam signatures and settings saved to file";
  const char* failed = "Vorlyn: Spam signatures saved, FAILED to save settings";
  // The entry is cut at its first semicolon and the new parameters are appended, so a path that
  // itself contains one loses its remainder: "/srv/a;b/vorlyn.so;1000010" ends as
  // "/srv/a;1100010". When the daemon has no entry, none is added, the file stays as it was and
  // the save is logged as failed.
  const Case cases[] = {
      {"zeros replaced", "[Daemons]\r\nVorlyn=/srv/vorlyn.so;0000000\r\nOther=x;1\r\n",
       "[Daemons]\r\nVorlyn=/srv/vorlyn.so;1100010\r\nOther=x;1\r\n", saved},
      {"no parameters yet", "[Daemons]\nVorlyn=/srv/vorlyn.so\n",
       "[Daemons]\nVorlyn=/srv/vorlyn.so;1100010\n", saved},
      {"path with a semicolon", "[Daemons]\nVorlyn=/srv/a;b/vorlyn.so;1000010\n",
       "[Daemons]\nVorlyn=/srv/a;1100010\n", saved},
      {"no entry for this daemon", "[Daemons]\nOther=x\n", "[Daemons]\nOther=x\n", failed},
  };
  // The daemon name selects which key under Daemons is rewritten, and the parameter string is the
  // text placed after the semicolon.
  host::SetDaemonName("Vorlyn");
  host::SetParameterString("1100010");
  for (const Case& c : cases) {
    host_.work_dir().Write("daemon.ini", c.before);
    SaveParameterString();
    // Compares the whole file, so changed line endings or a damaged neighbouring entry would fail
    // here as well.
    EXPECT_EQ(host_.work_dir().Read("daemon.ini"), c.after) << c.name;
    EXPECT_EQ(host_.LogTexts().back(), c.last_log) << c.name;
  }
}

TEST_F(SettingsTest, SaveWithoutDaemonIni) {
  host::SetDaemonName("Vorlyn");
  SaveParameterString();
  // The full log in order: the access error comes first, then the line naming the entry and path,
  // and the outcome last.
  const std::vector<LogEntry> want = {
      {10, 10, "Vorlyn: Error accessing daemon.ini file"},
      {10, 25, "Vorlyn: Saving the switches into entry Vorlyn of " + host_.work_dir().path() +
                   "/daemon.ini"},
      {10, 10, "Vorlyn: Spam signatures saved, FAILED to save settings"},
  };
  EXPECT_EQ(host_.log(), want);
}

}  // namespace
}  // namespace vorlyn::settings

namespace vorlyn::settings {
namespace {

// A reload publishes the new [Rules] whole; the host's observe mode is read at each load and
// makes every rule that is on observed.
TEST_F(SettingsTest, RulesAreReadAgainAtEachLoadWithTheHostsObserveMode) {
  // A configured port list replaces the default one instead of adding to it, so 587 stops being a
  // submission port once 8025 is set. A rule without a key, here kSblAtGreeting, is enforced.
  LoadIni("[Rules]\nForgedGreeting=observe\nSubmissionPorts=8025\n");
  EXPECT_EQ(ModeOf(Rule::kForgedGreeting), RuleMode::kObserve);
  EXPECT_EQ(ModeOf(Rule::kSblAtGreeting), RuleMode::kEnforce);
  EXPECT_TRUE(IsSubmissionPort(8025));
  EXPECT_FALSE(IsSubmissionPort(587));

  const std::vector<LogEntry> log = LoadIni("[Rules]\nSblAtGreeting=off\nEnforceAt=sometimes\n");
  EXPECT_EQ(ModeOf(Rule::kForgedGreeting), RuleMode::kEnforce);
  EXPECT_EQ(ModeOf(Rule::kSblAtGreeting), RuleMode::kOff);
  EXPECT_TRUE(IsSubmissionPort(587));
  EXPECT_EQ(Rules().enforce_at, EnforceStage::kGreeting);
  bool refused = false;
  // Searches for the one refusal line instead of comparing the whole log, so other lines written
  // by the same load do not matter.
  for (const LogEntry& e : log) {
    refused = refused || e.text ==
                             "Vorlyn: EnforceAt value sometimes refused, allowed values are "
                             "greeting or recipient";
  }
  EXPECT_TRUE(refused);

  // Set before the load because the mode is read during loading. It turns an enforced rule into an
  // observed one but does not switch on a rule that is off.
  host_.SetObserveMode(true);
  LoadIni("[Rules]\nSblAtGreeting=off\n");
  EXPECT_EQ(ModeOf(Rule::kForgedGreeting), RuleMode::kObserve);
  EXPECT_EQ(ModeOf(Rule::kSblAtGreeting), RuleMode::kOff);
  host_.SetObserveMode(false);
  // Clearing the host's mode is followed by another load, after which the rule is enforced again.
  LoadIni("");
  EXPECT_EQ(ModeOf(Rule::kForgedGreeting), RuleMode::kEnforce);
}

TEST_F(SettingsTest, SenderExceptionsAreMasks) {
  // Masks are separated by commas, with blanks allowed after them, and a wildcard may stand for
  // either side of the address. Matching ignores case and takes the path with or without angle
  // brackets; an empty path matches neither mask.
  LoadIni("[Exceptions]\nSenders=*@partner.example, audit@*\n");
  EXPECT_TRUE(IsSenderException("<Ann@Partner.example>"));
  EXPECT_TRUE(IsSenderException("audit@anywhere.example"));
  EXPECT_FALSE(IsSenderException("<ann@other.example>"));
  EXPECT_FALSE(IsSenderException(""));
}

}  // namespace
}  // namespace vorlyn::settings
