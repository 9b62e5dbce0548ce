#include "tests/e2e/session_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "support/text.h"
#include "tests/addons/scripted_addons.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::testing {

// GoogleTest finds this by argument-dependent lookup, so it must stay outside the unnamed
// namespace below; a header mismatch then prints its line and flag.
void PrintTo(const AddedHeader& header, std::ostream* out) {
  *out << "{\"" << header.line << "\", " << header.flag << "}";
}

namespace {

void WriteHostSettings(TestHost& host, bool verbose) {
  host.work_dir().Write("MERCURY.INI", std::string("[MERCURY]\nLogLevel: ") +
                                           (verbose ? "25" : "20") +
                                           "\n[DOMAINS]\nexample.net: example.net\n"
                                           "own: [11.22.33.44]\n"
                                           "[PRIMARY SERVERS]\nrelay.example: mx.relay.example\n"
                                           "[MercuryS]\nCompliance_Exceptions: compliance.txt\n");
  host.work_dir().Write("compliance.txt", "*@partner.example\r\n");
  host.AddLocalDomain("example.net");
  host.AddLocalUser("alice@example.net");
  host.AddLocalUser("bob@example.net");
}

void PlaySession(const SessionScript& script, TestHost& host) {
  TestSession session(host);
  session.SetHostFlags(script.flags);
  session.SetLocalPort(script.port);
  session.SetClientIp(script.client_ip);
  for (size_t i = 0; i < script.steps.size(); ++i) {
    const Step& step = script.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ", event " + std::to_string(step.event));
    // The change comes before the event fires, so the handler sees it. A step without one holds an
    // empty function, and calling that would throw.
    if (step.before) step.before(session);
    EXPECT_EQ(session.Fire(step.event, step.line), step.verdict);
    EXPECT_EQ(session.reply(), step.reply);
  }
  // An expected note that ends in "*" stands for every note that begins with the rest.
  std::vector<std::string> notes = session.notes();
  // Pairs notes by position up to the shorter list; a missing or extra note still fails the
  // comparison below. With "Host*" wanted, "Host blocked" is replaced by "Host*" and compares
  // equal, while a lone "*" has an empty prefix and accepts whatever note stands there.
  for (size_t i = 0; i < notes.size() && i < script.notes.size(); ++i) {
    const std::string& want = script.notes[i];
    if (!want.empty() && want.back() == '*' &&
        notes[i].rfind(want.substr(0, want.size() - 1), 0) == 0) {
      notes[i] = want;
    }
  }
  EXPECT_EQ(notes, script.notes);
  std::vector<std::string> events;
  for (const SessionLogEntry& entry : session.log_events()) {
    EXPECT_EQ(entry.type, 'E');
    events.push_back(entry.text);
  }
  EXPECT_EQ(events, script.log_events);
  EXPECT_EQ(session.header_calls(), script.headers);
  EXPECT_EQ(session.record().BadRecipientCount, script.bad_recipients);
}

}  // namespace

void RunScenario(const Scenario& scenario) {
  using platform::LibraryFileName;
  SCOPED_TRACE(scenario.name);
  // Puts the clock at one fixed tick before the host exists, so time that an earlier scenario
  // advanced does not carry over.
  FakeClock::SetTicks(10000000);
  TestHost host;
  WriteHostSettings(host, scenario.verbose);
  if (scenario.vorlyn_ini) host.work_dir().Write("vorlyn.ini", scenario.vorlyn_ini);
  host.SetObserveMode(scenario.host_observe);
  if (scenario.tracker) {
    ASSERT_TRUE(host.Install(LibraryFileName("quorrel")));
  }
  if (scenario.dravix) {
    ASSERT_TRUE(host.InstallAs(LibraryFileName("scripted_dravix"), LibraryFileName("dravix")));
  }
  if (scenario.orvik) {
    ASSERT_TRUE(host.InstallAs(LibraryFileName("scripted_orvik"), LibraryFileName("orvik")));
  }
  ASSERT_TRUE(host.LoadPlugin());
  ASSERT_TRUE(host.Startup("Vorlyn", scenario.parameter));

  if (scenario.dravix) {
    // The instance the plug-in binds.
    LoadedLibrary dravix = host.Load(LibraryFileName("dravix"));
    auto answer = dravix.Symbol<ScriptDravixAnswerFn>("ScriptDravixAnswer");
    for (const DnsAnswer& a : scenario.dns) answer(a.name, a.code, 0, -1);
  }
  if (scenario.orvik) {
    LoadedLibrary orvik = host.Load(LibraryFileName("orvik"));
    auto verdict = orvik.Symbol<ScriptOrvikVerdictFn>("ScriptOrvikVerdict");
    for (const PrimaryAnswer& a : scenario.primary) verdict(a.address, a.code);
  }

  // One host serves all the sessions of a scenario, so its statistics and log cover them together,
  // while notes, events and headers are read from each session's own TestSession.
  for (size_t i = 0; i < scenario.sessions.size(); ++i) {
    SCOPED_TRACE("session " + std::to_string(i + 1));
    PlaySession(scenario.sessions[i], host);
  }
  for (const auto& [id, value] : scenario.stats) {
    EXPECT_EQ(host.StatValue(id), value) << "statistics item " << id;
  }
  const std::vector<std::string> log = host.LogTexts();
  for (const std::string& line : scenario.log_has) {
    // Looks for an equal whole line at any position; order, repeats and further log lines are not
    // checked.
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << "host log lacks: " << line;
  }
  EXPECT_EQ(host.Closedown(), 0);
}

Step Connect(int32_t verdict) { return {kEventConnect, nullptr, verdict}; }
Step Start() { return {kEventSessionStart}; }
Step Greet(const char* line) { return {kEventHelo, line}; }
Step Close(int32_t verdict, const char* reply) { return {kEventClose, nullptr, verdict, reply}; }

std::function<void(TestSession&)> ReturnPath(const char* path) {
  // Captures the pointer, not the text, so path must outlive the step; a string literal does.
  return [path](TestSession& s) { s.SetReturnPath(path); };
}

std::function<void(TestSession&)> StartedNow() {
  return [](TestSession& s) {
    // The time is read when the step runs, not when the scenario table is built.
    s.SetStartTime(static_cast<int32_t>(support::DateTimeToUnix(support::NowLocal())));
  };
}

std::function<void(TestSession&)> Advance(uint64_t ms) {
  return [ms](TestSession&) { FakeClock::Advance(ms); };
}

std::function<void(TestSession&)> All(std::vector<std::function<void(TestSession&)>> fns) {
  return [fns = std::move(fns)](TestSession& s) {
    for (const auto& fn : fns) fn(s);
  };
}

// The clock moves after connect, start and greeting have fired and just before the close, so the
// whole interval falls inside this session.
SessionScript SweepSession(uint64_t ms) {
  return {.client_ip = "31.0.0.1",
          .steps = {Connect(), Start(), Greet(),
                    {kEventClose, nullptr, 0, "", Advance(ms)}}};
}

}  // namespace vorlyn::testing
