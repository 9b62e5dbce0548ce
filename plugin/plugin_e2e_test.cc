// The plug-in loaded into the test host as the mail server loads it: start-up, registrations,
// close-down, configuration and dispatch.

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"
#include "abi/quorrel_exports.h"

namespace vorlyn {
namespace {

using testing::TestHost;
using testing::TestSession;

// The event numbers of the registrations still in force, in the order the test host lists them.
// Tests compare the whole vector, so order and duplicates count as well as content.
std::vector<int32_t> RegisteredEvents(const TestHost& host) {
  std::vector<int32_t> events;
  for (const auto& r : host.registrations()) events.push_back(r.event);
  return events;
}

// Also fails the running test when a removal matched no registration, so a caller that goes on to
// compare the order cannot miss one.
std::vector<int32_t> RemovedEvents(const TestHost& host) {
  std::vector<int32_t> events;
  for (const auto& r : host.removals()) {
    EXPECT_TRUE(r.found) << "removed event " << r.event << " that was not registered";
    events.push_back(r.event);
  }
  return events;
}

// Filled in field order by the tests: {true} is quorrel alone, {false, true, true} is dravix with
// orvik.
struct Presence {
  bool quorrel = false;
  bool dravix = false;
  bool orvik = false;
};

// Makes the add-ons present before the plug-in loads (presence is decided at load).
void Prepare(TestHost& host, const Presence& p) {
  // quorrel is installed as the real library because tests here load it and call its functions.
  // For the other two a dummy file is enough: detection looks at the file's existence, and binding
  // waits for the first use.
  if (p.quorrel) host.Install("quorrel.so");
  if (p.dravix) host.CreateDummyFile("dravix.so");
  if (p.orvik) host.CreateDummyFile("orvik.so");
  ASSERT_TRUE(host.LoadPlugin());
}

TEST(PluginStartup, RegistrationsForEveryCombination) {
  // The four bits are independent: 1 is switch position 2, 2 is position 7, 4 is quorrel, 8 is
  // dravix. For bits = 6 the parameter is "1000011" with quorrel present, and the expected events
  // are 1, 13, 2, 10, 6, 7, 8, 9, 15. orvik stays false because RegisterAll does not ask for it.
  for (int bits = 0; bits < 16; ++bits) {
    const bool char2 = bits & 1, char7 = bits & 2;
    const Presence p{static_cast<bool>(bits & 4), static_cast<bool>(bits & 8), false};
    std::string param = std::string("1") + (char2 ? "1" : "0") + "0001" + (char7 ? "1" : "0");
    SCOPED_TRACE("param " + param + (p.quorrel ? " quorrel" : "") + (p.dravix ? " dravix" : ""));
    TestHost host;
    Prepare(host, p);
    ASSERT_TRUE(host.Startup("Vorlyn", param.c_str()));

    // Follows the step table in RegisterAll: event 3 leads when position 2 is on, 13 needs quorrel
    // or dravix, and 15 needs quorrel or position 7. A change to that table has to be repeated
    // here.
    std::vector<int32_t> want;
    if (char2) want.push_back(3);
    want.push_back(1);
    if (p.quorrel || p.dravix) want.push_back(13);
    for (int32_t e : {2, 10, 6, 7, 8, 9}) want.push_back(e);
    if (p.quorrel || char7) want.push_back(15);
    EXPECT_EQ(RegisteredEvents(host), want);
    // One handler with one data pointer serves all events, which is what lets the dispatch tests
    // take the handler of one event and call it with other event numbers.
    for (const auto& r : host.registrations()) {
      EXPECT_EQ(r.module, kModuleSmtpServer);
      EXPECT_EQ(r.handler, host.registrations()[0].handler);
      EXPECT_EQ(r.data, host.registrations()[0].data);
      EXPECT_NE(r.data, static_cast<void*>(host.interface())) << "data is the plug-in's copy";
    }

    // Close-down has its own order: event 7 moves up to directly after 3 and before 1. Closedown
    // walks all ten events whatever the add-ons and switches are, and DeregisterHandler skips
    // those not in force, so the conditional ones are missing here too.
    std::vector<int32_t> want_removed;
    if (char2) want_removed.push_back(3);
    want_removed.push_back(7);
    want_removed.push_back(1);
    if (p.quorrel || p.dravix) want_removed.push_back(13);
    for (int32_t e : {2, 10, 6, 8, 9}) want_removed.push_back(e);
    if (p.quorrel || char7) want_removed.push_back(15);
    EXPECT_EQ(host.Closedown(), 0);
    EXPECT_EQ(RemovedEvents(host), want_removed);
    EXPECT_TRUE(host.registrations().empty());
    // The test host keeps a removed category in its list and marks it, so the size stays 1 after
    // close-down.
    ASSERT_EQ(host.stats_categories().size(), 1u);
    EXPECT_TRUE(host.stats_categories()[0].removed);
  }
}

TEST(PluginStartup, RefusedRegistrationStopsTheRest) {
  TestHost host;
  Prepare(host, {});
  // Must be set before Startup. The switches "1000010" leave position 2 off and no add-on is
  // present, so neither event 3 nor 13 shifts the count of calls.
  host.RefuseRegistration(3);  // calls for events 1, 2, then 10 is refused
  EXPECT_FALSE(host.Startup("Vorlyn", "1000010"));
  // RegisterAll returns at the first refusal, and the two registrations made before it stay in
  // force.
  EXPECT_EQ(RegisteredEvents(host), (std::vector<int32_t>{1, 2}));
  std::vector<std::string> log = host.LogTexts();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Vorlyn failed to load (event handler error)");
  EXPECT_EQ(host.stats_categories().size(), 1u) << "the category stays";
}

TEST(PluginStartup, VersionCheck) {
  struct Case {
    uint8_t major, minor;
    bool loads;
  };
  // 4.5 is the lowest version accepted. 3.99 shows that a high minor does not make up for a low
  // major, 4.10 that the minor is compared as a number, and 5.0 that a higher major needs no
  // minor.
  const Case cases[] = {{4, 4, false}, {3, 99, false}, {4, 5, true}, {4, 10, true}, {5, 0, true}};
  for (const Case& c : cases) {
    TestHost host;
    Prepare(host, {});
    host.SetVersion(c.major, c.minor);
    EXPECT_EQ(host.Startup(), c.loads) << int(c.major) << "." << int(c.minor);
    if (!c.loads) {
      // The version is checked before statistics, switches and settings are touched, so the
      // refusal is the only log line and there is neither a category nor a registration.
      EXPECT_EQ(host.LogTexts(),
                (std::vector<std::string>{"Vorlyn could not load (version error)"}));
      EXPECT_TRUE(host.stats_categories().empty());
      EXPECT_TRUE(host.registrations().empty());
    }
  }
}

TEST(PluginStartup, LogLinesInOrder) {
  TestHost host;
  // The own addresses: the literals taken, and each one left out with its reason.
  host.work_dir().Write("MERCURY.INI",
                        "[MERCURY]\nLogLevel: 20\n[DOMAINS]\nexample.org: example.org\n"
                        "mx: [93.184.216.34]\nlan: [10.0.0.1]\nv6: [IPv6:2A00:1450:4001::1]\n"
                        "bad: [IPv6:zz::1::2]\nshort: [1.2.3]\n");
  // Both settings files must be in the working folder before Startup, which reads the host's
  // settings first and the plug-in's own after the add-on lines.
  host.work_dir().Write("vorlyn.ini",
                        "[Blacklist]\nTTL = 12\nWatchlist_Count = 7\nWatchlist_Minutes = 5\n");
  Prepare(host, {true, true, true});
  ASSERT_TRUE(host.Startup("Vorlyn", "1100010"));
  // Each entry is category, priority and text: 10 is kLogGeneral, and 20, 25 and 15 are
  // information, detail and success. The order is that of the calls in Startup: own addresses,
  // add-ons, own settings, signatures, result. The seven switches given are valid, so no line
  // about them appears, and one extra line would fail the comparison.
  const std::vector<testing::LogEntry> want = {
      {10, 20, "Vorlyn: Own address [10.0.0.1] left out: a private, reserved or unreadable address"},
      {10, 20, "Vorlyn: Own address [IPv6:zz::1::2] left out: not an IPv6 address"},
      {10, 20, "Vorlyn: Own address [1.2.3] left out: too short for an address"},
      {10, 20, "Vorlyn: Own addresses for the greeting check: 93.184.216.34, 2a00:1450:4001::1"},
      {10, 20, "Vorlyn: Quorrel addon found"},
      {10, 20, "Vorlyn: Orvik addon found"},
      {10, 20, "Vorlyn: DNSBL addon found"},
      {10, 20, "Vorlyn: Blacklist TTL set to 12 hours"},
      {10, 20, "Vorlyn: Count limit for IP watchlist set to 7"},
      {10, 20, "Vorlyn: Time limit for IP watchlist set to 5 minutes"},
      {10, 25, "Vorlyn: No spam signatures found"},
      {10, 15, "Vorlyn loaded successfully"},
  };
  EXPECT_EQ(host.log(), want);
}

TEST(PluginStartup, ReloadReadsTheSettingsAgainOnlyWhileRunning) {
  TestHost host;
  host.work_dir().Write("vorlyn.ini", "[Blacklist]\nWatchlist_Count = 7\n");
  Prepare(host, {true});
  ASSERT_NE(host.plugin().reload, nullptr);
  EXPECT_EQ(host.plugin().reload(), 0);  // before STARTUP: nothing is read
  ASSERT_TRUE(host.Startup());
  // Changes one setting, adds another and supplies the signature file that was absent at start, so
  // each of the expected lines shows that a file was read again.
  host.work_dir().Write("vorlyn.ini", "[Blacklist]\nWatchlist_Count = 3\nTTL = 4\n");
  host.work_dir().Write("smtpspam.sig", "Watches\r\n");
  // Marks where the start-up lines end, so that only what the reload wrote is compared. Own
  // addresses and add-ons are logged by Startup alone and must not show up again.
  const size_t before = host.LogTexts().size();
  EXPECT_EQ(host.plugin().reload(), 1);
  std::vector<std::string> log = host.LogTexts();
  log.erase(log.begin(), log.begin() + static_cast<long>(before));
  const std::vector<std::string> want = {"Vorlyn: Blacklist TTL set to 4 hours",
                                         "Vorlyn: Count limit for IP watchlist set to 3",
                                         "Vorlyn: Spam signatures found",
                                         "Vorlyn: settings reloaded"};
  EXPECT_EQ(log, want);
  host.Closedown();
  EXPECT_EQ(host.plugin().reload(), 0);  // after CLOSEDOWN neither
}

TEST(PluginStartup, BlacklistTtlSettingReachesTheTracker) {
  struct Case {
    const char* ttl;
    uint64_t want_ms;  // the default TTL the tracker then applies
    const char* log;
  };
  // 12 hours are 12 * 3600000 = 43200000 ms. 1193 hours are 4294800000 ms, just under 2^32, while
  // 1194 hours would be 4298400000. The ull suffix keeps that product out of int, which it would
  // overflow. A refused value leaves the default of 10800000 ms, three hours.
  const Case cases[] = {
      {"12", 43200000, "Vorlyn: Blacklist TTL set to 12 hours"},
      {"1193", 1193ull * 3600000, "Vorlyn: Blacklist TTL set to 1193 hours"},
      {"1194", 10800000, "Vorlyn: TTL value 1194 refused, allowed range is 0 to 1193"},
      {"-3", 10800000, "Vorlyn: TTL value -3 refused, allowed range is 0 to 1193"},
  };
  for (const Case& c : cases) {
    TestHost host;
    host.work_dir().Write("vorlyn.ini", std::string("[Blacklist]\nTTL=") + c.ttl + "\n");
    Prepare(host, {true});
    ASSERT_TRUE(host.Startup());
    std::vector<std::string> log = host.LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), c.log), log.end()) << c.ttl;

    auto quorrel = host.Load("quorrel.so");
    auto add = quorrel.Symbol<Evt_AddToBlacklistFn>("Evt_AddToBlacklist");
    auto rebuild = quorrel.Symbol<Evt_RebuildBlacklistFn>("Evt_RebuildBlacklist");
    // The clock is set before the entry is added, so its age is exactly what Advance adds. The
    // zero passed as TTL makes the tracker apply its default, the value under test.
    testing::FakeClock::SetTicks(50000000);
    add(7, 0);
    testing::FakeClock::Advance(c.want_ms);
    EXPECT_EQ(rebuild(0), 0) << c.ttl << ": an entry whose age equals its TTL stays";
    // One millisecond past the TTL the entry goes, and the rebuild returns 1 instead of 0.
    testing::FakeClock::Advance(1);
    EXPECT_EQ(rebuild(0), 1) << c.ttl;
  }
}

TEST(PluginStartup, StatisticsItemsInOrder) {
  struct Case {
    Presence presence;
    std::vector<int32_t> ids;
  };
  // Item 110 comes with orvik, as the last case shows on its own, and the items from 500 up come
  // with dravix. Startup adds them all, so no session is needed. The order is compared too.
  const Case cases[] = {
      {{}, {100, 101, 102, 200, 310, 300, 301, 400}},
      {{false, true, true},
       {100, 101, 102, 110, 200, 310, 300, 301, 400, 510, 520, 530, 540, 502, 503, 501, 500, 550}},
      {{false, false, true}, {100, 101, 102, 110, 200, 310, 300, 301, 400}},
  };
  for (const Case& c : cases) {
    TestHost host;
    Prepare(host, c.presence);
    ASSERT_TRUE(host.Startup());
    std::vector<int32_t> ids;
    for (const auto& item : host.stats_items()) ids.push_back(item.id);
    EXPECT_EQ(ids, c.ids);
    ASSERT_FALSE(host.stats_items().empty());
    EXPECT_EQ(host.stats_items()[0].label, "SMTP connections");
    EXPECT_EQ(host.stats_categories()[0].name, "Vorlyn");
  }
}

TEST(PluginEntryPoints, ConfigureAndDaemon) {
  struct Case {
    const char* name;
    const char* file_name;
    bool service;      // the host offers its dialog service
    int32_t fail_with;  // the service cannot show the dialog
    int want_runs;
    std::vector<std::pair<std::string, std::string>> want_boxes;
    std::vector<std::string> want_log_tail;
  };
  const std::string failed = "Vorlyn: Failed opening configuration dialog";
  // CONFIGURE answers 1 in every case, so the outcome shows only in the dialog runs, the error
  // boxes and the end of the log. Without a dialog service the error box fails as well, and its
  // text goes to the log. For the renamed module the dialog is never tried, so the error keeps its
  // initial ENOENT.
  const Case cases[] = {
      {"dialog shown", "vorlyn.so", true, 0, 1, {}, {"Vorlyn loaded successfully"}},
      {"dialog cannot be shown", "vorlyn.so", true, ENOMEM, 0,
       {{"System error", "Cannot allocate memory"}}, {"Vorlyn loaded successfully", failed}},
      {"host without a dialog service", "vorlyn.so", false, 0, 0, {},
       {"System error: Function not implemented", failed}},
      // Under another file name the plug-in finds no module of its own.
      {"renamed module", "renamed.so", true, 0, 0,
       {{"System error", "No such file or directory"}}, {"Vorlyn loaded successfully", failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.SetDialogServiceOffered(c.service);
    host.dialog().FailWith(c.fail_with);
    // Loaded by hand under the other name, with the entry points looked up by symbol. The empty
    // parameter adds a log line about missing switches, which does not matter because only the end
    // of the log is compared.
    if (std::string(c.file_name) != "vorlyn.so") {
      host.InstallAs("vorlyn.so", c.file_name);
      auto lib = host.Load(c.file_name);
      auto startup = lib.Symbol<StartupFn>("STARTUP");
      auto configure = lib.Symbol<ConfigureFn>("CONFIGURE");
      ASSERT_EQ(startup(host.interface(), nullptr, "Vorlyn", ""), 1);
      EXPECT_EQ(configure(nullptr, nullptr, nullptr), 1);
    } else {
      Prepare(host, {});
      ASSERT_TRUE(host.Startup());
      EXPECT_EQ(host.plugin().configure(nullptr, nullptr, nullptr), 1);
      EXPECT_EQ(host.plugin().daemon(nullptr, nullptr, nullptr, nullptr), 0);
    }
    EXPECT_EQ(host.dialog().runs(), c.want_runs);
    if (c.want_runs > 0) {
      ASSERT_NE(host.dialog().shown_template(), nullptr);
      EXPECT_EQ(host.dialog().shown_template()->id, 100);
    }
    EXPECT_EQ(host.dialog().error_boxes(), c.want_boxes);
    std::vector<std::string> log = host.LogTexts();
    // Guards the iterator arithmetic below: with fewer lines than expected it would start before
    // the beginning of the log.
    ASSERT_GE(log.size(), c.want_log_tail.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - c.want_log_tail.size(), log.end()),
              c.want_log_tail);
  }
}

TEST(PluginDispatch, EventsZeroToSixteenWithTracker) {
  TestHost host;
  Prepare(host, {true});
  ASSERT_TRUE(host.Startup("Vorlyn", "1100010"));
  auto quorrel = host.Load("quorrel.so");  // the same instance the plug-in bound
  auto new_trans = quorrel.Symbol<Evt_NewTransFn>("Evt_NewTrans");
  auto last_event = quorrel.Symbol<Evt_GetLastEventFn>("Evt_GetLastEvent");
  auto handler = host.HandlerFor(kEventConnect);
  ASSERT_TRUE(handler);

  // An exempt session, so that no stage refuses anything: only the bookkeeping shows.
  TestSession session(host);
  session.SetHostFlags(0x20);
  // The loop reaches events 2 to 12 before the session start at 13, so the record they are stored
  // in is made here.
  new_trans(session.record().TransactionId);
  for (uint32_t event = 0; event <= 16; ++event) {
    // A new copy for each event, so a reply written during one event could not show up in the
    // check of the next.
    EventRecord record = session.record();
    // Events 0, 1, 14 and 16 must leave this value as it was. Event 16 follows the close at 15, so
    // it reads 0 both times.
    const uint32_t before = last_event(record.TransactionId);
    EXPECT_EQ(handler->handler(kModuleSmtpServer, event, &record, handler->data), 0) << event;
    const uint32_t after = last_event(record.TransactionId);
    if (event >= 2 && event <= 12) {
      EXPECT_EQ(after, event) << "event " << event << " is stored as the last event";
    } else if (event == kEventSessionStart) {
      EXPECT_EQ(after, 1u) << "the session start makes a fresh record";
    } else if (event == kEventClose) {
      EXPECT_EQ(after, 0u) << "the close removes the record";
    } else {
      EXPECT_EQ(after, before) << "event " << event << " leaves the last event alone";
    }
    EXPECT_EQ(record.Reply[0], '\0') << event;
  }
}

TEST(PluginAddons, PresentButUnusableCountsAsAbsentFromThenOn) {
  struct Case {
    const char* name;
    void (*prepare)(TestHost&);
    const char* why;  // part of the log line
  };
  // Binding fails in two ways: the file is no library at all, or it is a real library without the
  // tracker's functions. The log line must name the cause.
  const Case cases[] = {
      {"not a library", [](TestHost& h) { h.CreateDummyFile("quorrel.so"); }, "quorrel.so"},
      {"lacks a function", [](TestHost& h) { h.InstallAs("clock_probe.so", "quorrel.so"); },
       "function Evt_NewTrans is missing"},
  };
  for (const Case& c : cases) {
    TestHost host;
    c.prepare(host);
    ASSERT_TRUE(host.LoadPlugin());
    ASSERT_TRUE(host.Startup());
    EXPECT_TRUE(host.HandlerFor(kEventClose)) << c.name << ": present at load";
    TestSession session(host);
    // Repeated use is the point: the first attempt to bind writes the log line, and the later
    // events must neither try again nor fail.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(session.Fire(kEventHelo, "EHLO x\r\n"), 0) << c.name;
    int lines = 0;
    for (const std::string& line : host.LogTexts()) {
      if (line.find("Quorrel addon quorrel.so cannot be used") != std::string::npos) {
        ++lines;
        EXPECT_NE(line.find(c.why), std::string::npos) << line;
      }
    }
    EXPECT_EQ(lines, 1) << c.name << ": one log line, then the add-on is absent";
    EXPECT_EQ(host.Closedown(), 0);
    // The close event was registered while quorrel counted as present. Closedown does not ask for
    // presence again, so the registration is removed although the add-on is absent by now.
    EXPECT_TRUE(host.registrations().empty()) << c.name << ": every registration removed";
  }
}

TEST(PluginDispatch, EventsWithoutTrackerAnswerZero) {
  TestHost host;
  Prepare(host, {});
  ASSERT_TRUE(host.Startup());
  auto handler = host.HandlerFor(kEventConnect);
  ASSERT_TRUE(handler);
  TestSession session(host);
  // Mixes registered events, unregistered ones and the largest 32-bit value: an unknown number
  // must be answered with 0 too.
  for (uint32_t event : {0u, 1u, 2u, 4u, 7u, 12u, 13u, 15u, 16u, 0xFFFFFFFFu}) {
    EventRecord record = session.record();
    EXPECT_EQ(handler->handler(kModuleSmtpServer, event, &record, handler->data), 0) << event;
  }
  // A missing record must also give 0.
  EXPECT_EQ(handler->handler(kModuleSmtpServer, 2, nullptr, handler->data), 0);
}

}  // namespace
}  // namespace vorlyn
