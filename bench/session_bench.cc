// A whole clean SMTP session through the real plug-in and tracker, as a host drives it: the
// handler cost per session, against the same calls into a handler that returns at once, on
// one and on two threads. The bench host answers every service at once and records nothing,
// so the figures are the plug-in's own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "platform/library.h"
#include "tests/testing/work_dir.h"

namespace {

HostInterface g_block{};
EventHandler g_handler = nullptr;
void* g_handler_data = nullptr;

intptr_t VORLYN_CDECL GetHostValue(int32_t index) {
  static const char* base = ".";
  return index == kHostValueBaseDirectory ? reinterpret_cast<intptr_t>(base) : 0;
}
int32_t VORLYN_CDECL LookupLocalAddress(const char*, char*, char*) { return 0; }
uint8_t VORLYN_CDECL TestAddress(char* out, const char*, int32_t size) {
  if (out && size > 0) out[0] = '\0';
  return 1;
}
int32_t VORLYN_CDECL ExtractAddress(char* out, const char* text, int32_t) {
  if (out) out[0] = '\0';
  return static_cast<int32_t>(std::strlen(text));
}
int32_t VORLYN_CDECL StatsCreateCategory(const char*) { return 1; }
void VORLYN_CDECL StatsRemoveCategory(int32_t) {}
int32_t VORLYN_CDECL StatsAddItem(int32_t, const char*, int32_t id, int32_t, int32_t, int32_t) {
  return 1000 + id;
}
void VORLYN_CDECL StatsUpdate(int32_t, int32_t, int32_t) {}
void VORLYN_CDECL WriteLogEntry(int32_t, int32_t, const char*) {}
uint8_t VORLYN_CDECL StatsGetValue(int32_t, int32_t* value) {
  *value = 0;
  return 1;
}
int32_t VORLYN_CDECL Register(int32_t, int32_t, EventHandler handler, void* data) {
  g_handler = handler;
  g_handler_data = data;
  return 1;
}
void VORLYN_CDECL Deregister(int32_t, int32_t, EventHandler) {}

int32_t VORLYN_CDECL AddHeader(uint32_t, const char*, int32_t) { return 1; }
int32_t VORLYN_CDECL ReadData(uint32_t, char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}
void VORLYN_CDECL Note(uint32_t, const char*) {}
void VORLYN_CDECL LogEvent(uint32_t, int32_t, const char*) {}
const SessionCallbacks kCallbacks = {&AddHeader, nullptr, &ReadData, nullptr,
                                     nullptr,    &Note,   &LogEvent, nullptr};

int32_t VORLYN_CDECL ReturnAtOnce(int32_t, uint32_t, EventRecord*, void*) { return 0; }

struct Event {
  uint32_t number;
  const char* line;
};
const Event kSession[] = {
    {kEventConnect, nullptr},
    {kEventSessionStart, nullptr},
    {kEventHelo, "EHLO mail.example.com\r\n"},
    {kEventMailFrom, "MAIL FROM:<alice@example.com> SIZE=2048\r\n"},
    {kEventRcptTo, "<bob@example.org>"},
    {kEventData, nullptr},
    {kEventHeaderLine, "Date: Mon, 14 Dec 2026 10:00:00 +0000"},
    {kEventHeaderLine, "From: Alice Example <alice@example.com>"},
    {kEventHeaderLine, "To: <bob@example.org>"},
    {kEventHeaderLine, "Subject: Minutes of the Monday meeting"},
    {kEventHeaderLine, "Message-ID: <20261214100000.1@example.com>"},
    {kEventDataEnd, nullptr},
    {kEventClose, nullptr},
};

std::atomic<uint32_t> g_next_id{1};

void RunSessions(benchmark::State& state, EventHandler handler) {
  EventRecord record{};
  record.Callbacks = &kCallbacks;
  record.HostFlags = 0x40;  // ESMTP
  record.LocalPort = 25;
  record.ClientIp = "198.51.100.7";  // public: queried when a blocklist add-on is present
  record.ReturnPath = "<alice@example.com>";
  record.RecipientCount = 1;
  record.MessageSize = 2048;
  for (auto _ : state) {
    const uint32_t id = g_next_id.fetch_add(1, std::memory_order_relaxed);
    record.SessionHandle = id;
    record.TransactionId = id;
    for (const Event& event : kSession) {
      record.Line = event.line;
      record.Reply[0] = '\0';
      const int32_t verdict = handler(kModuleSmtpServer, event.number, &record, g_handler_data);
      if (verdict != 0) {
        state.SkipWithError("a clean session was refused");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["events"] = static_cast<double>(std::size(kSession));
}

void BM_SessionBaseline_ReturnAtOnce(benchmark::State& state) {
  RunSessions(state, &ReturnAtOnce);
}
BENCHMARK(BM_SessionBaseline_ReturnAtOnce)->Threads(1)->Threads(2)->UseRealTime();

void BM_SessionWithTracker(benchmark::State& state) { RunSessions(state, g_handler); }
BENCHMARK(BM_SessionWithTracker)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vorlyn::testing::WorkDir dir;  // the host's working folder: the plug-in binds from here
  for (const char* name : {"vorlyn.so", "quorrel.so"}) {
    std::filesystem::copy_file(std::string(VORLYN_BENCH_LIB_DIR) + "/" + name,
                               dir.path() + "/" + name);
  }
  std::filesystem::current_path(dir.path());

  g_block.major_version = 4;
  g_block.minor_version = 5;
  auto set = [](int slot, auto* fn) {
    HostInterfaceSetSlot(&g_block, slot, reinterpret_cast<void*>(fn));
  };
  set(kSlotGetHostValue, &GetHostValue);
  set(kSlotLookupLocalAddress, &LookupLocalAddress);
  set(kSlotTestAddress, &TestAddress);
  set(kSlotExtractAddress, &ExtractAddress);
  set(kSlotStatsCreateCategory, &StatsCreateCategory);
  set(kSlotStatsRemoveCategory, &StatsRemoveCategory);
  set(kSlotStatsAddItem, &StatsAddItem);
  set(kSlotStatsUpdate, &StatsUpdate);
  set(kSlotWriteLogEntry, &WriteLogEntry);
  set(kSlotStatsGetValue, &StatsGetValue);
  set(kSlotRegisterEventHandler, &Register);
  set(kSlotDeregisterEventHandler, &Deregister);

  std::string error;
  std::unique_ptr<vorlyn::platform::Library> plugin =
      vorlyn::platform::Library::Open("vorlyn.so", &error);
  if (!plugin) {
    std::fprintf(stderr, "cannot load vorlyn.so: %s\n", error.c_str());
    return 1;
  }
  auto startup = reinterpret_cast<StartupFn>(plugin->Symbol("STARTUP"));
  auto closedown = reinterpret_cast<ClosedownFn>(plugin->Symbol("CLOSEDOWN"));
  // Subject filter, identical-address tag, mass-mailing stop, charset tag and DDoS
  // blacklisting on: every rule of a clean session runs.
  if (!startup || !closedown || startup(&g_block, nullptr, "Vorlyn", "1111111") == 0 ||
      g_handler == nullptr) {
    std::fprintf(stderr, "vorlyn.so did not start\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  closedown(&g_block);
  return 0;
}
