// Whole SMTP sessions as scripts for the end-to-end tests: each scenario loads the real
// vorlyn.so (with quorrel.so and the scripted dravix/orvik stand-ins as it asks), plays one or
// more sessions event by event, and compares every verdict and reply, the notes, log events
// and header lines of each session, the host log and the statistics with what it expects.
#ifndef VORLYN_TESTS_E2E_SESSION_HARNESS_H_
#define VORLYN_TESTS_E2E_SESSION_HARNESS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "abi/host_interface.h"
#include "tests/testhost/test_host.h"
#include "tests/testhost/test_session.h"

namespace vorlyn::testing {

constexpr uint32_t kFlagAuth = 0x01;
constexpr uint32_t kFlagExempt = 0x20;
constexpr uint32_t kFlagEsmtp = 0x40;

// The folder's fixed facts: local domain example.net with users alice and bob, the server's
// own public address 11.22.33.44, primary server mx.relay.example for relay.example, and the
// compliance exception *@partner.example.
inline constexpr const char* kOwnAddress = "11.22.33.44";
inline constexpr const char* kClient = "11.12.13.14";

struct Step {
  uint32_t event;
  const char* line = nullptr;
  int32_t verdict = 0;
  const char* reply = "";  // the Reply text the handler leaves
  // Host-side changes before the event: record fields, the clock.
  std::function<void(TestSession&)> before = nullptr;
};

struct SessionScript {
  uint32_t flags = kFlagEsmtp;
  int32_t port = 25;
  const char* client_ip = kClient;
  std::vector<Step> steps;
  std::vector<std::string> notes;       // exactly, in order ("text*": any note beginning so)
  std::vector<std::string> log_events;  // exactly, in order
  std::vector<AddedHeader> headers;     // every AddHeader call, in order
  int32_t bad_recipients = 0;           // BadRecipientCount when the script ends
};

struct DnsAnswer {
  const char* name;
  int32_t code;
};
struct PrimaryAnswer {
  const char* address;
  int16_t code;
};

struct Scenario {
  const char* name;
  bool tracker = true;
  const char* parameter = "1111111";
  bool verbose = false;  // LogLevel 25
  bool dravix = false;
  bool orvik = false;
  std::vector<DnsAnswer> dns;
  std::vector<PrimaryAnswer> primary;
  std::vector<SessionScript> sessions;
  std::vector<std::pair<int32_t, int32_t>> stats;  // item id, value at the end
  std::vector<std::string> log_has;                // host log lines that must appear
  const char* vorlyn_ini = nullptr;                // the plug-in's own settings file
  bool host_observe = false;                       // the host runs in observe mode
};

// Plays the scenario in a fresh test host; failures are reported with its name.
void RunScenario(const Scenario& scenario);

// Steps that a scenario repeats.
Step Connect(int32_t verdict = 0);
Step Start();
Step Greet(const char* line = "EHLO mail.client.example\r\n");
Step Close(int32_t verdict = 0, const char* reply = "");
// ReturnPath for the following events.
std::function<void(TestSession&)> ReturnPath(const char* path);
// StartTime := the local time now, so that a close without mail counts as premature when the
// tracker is absent.
std::function<void(TestSession&)> StartedNow();
// Moves the test clock on by ms.
std::function<void(TestSession&)> Advance(uint64_t ms);
// Applies every function in order.
std::function<void(TestSession&)> All(std::vector<std::function<void(TestSession&)>> fns);

// A normal session from another client whose close comes ms later: it runs the hourly sweep
// when one is due.
SessionScript SweepSession(uint64_t ms);

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_E2E_SESSION_HARNESS_H_
