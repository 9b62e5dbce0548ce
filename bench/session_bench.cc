// A whole clean SMTP session through the real plug-in and tracker, as a host drives it: the
// handler cost per session, against the same calls into a handler that returns at once, on
// one and on two threads, beside a loop of plain arithmetic of about a session's length on one
// and two threads (what the machine gives a second thread that shares nothing). The bench host
// answers every service at once, records nothing and writes nothing that another thread
// reads (the host library's lean host), so the figures are the plug-in's own; a parked thread
// keeps the process as multi-threaded as a host's for the one-thread figures.
//
//   session_bench [benchmark flags]     the benchmarks
//   session_bench --sessions=N          N sessions on one thread and nothing else, for
//                                       instruction counts (valgrind --tool=callgrind);
//                 [--handler=none]      into the handler that returns at once
//                 [--parameter=P]       the plug-in's parameter string (default 1111111)
//   session_bench --scaling=ROUNDS      the two-thread scaling in ROUNDS short shuffled rounds,
//                                       as JSON (ScalingRounds below)
//   session_bench --share=HOST:PORT     either of the above with the lists shared through the
//                                       Redis server there (the sharing add-on loaded)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "abi/host_interface.h"
#include "bench/parked_thread.h"
#include "hostkit/interface_block.h"
#include "hostkit/lean_host.h"
#include "platform/library.h"
#include "tests/testing/work_dir.h"

namespace {

HostInterface g_block{};
// The plug-in's handler and its data, as it registered them at start-up.
EventHandler g_handler = nullptr;
void* g_handler_data = nullptr;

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

// One session's events; false when the handler gave any of them a verdict.
bool RunSession(EventHandler handler, EventRecord& record, uint32_t id) {
  record.SessionHandle = id;
  record.TransactionId = id;
  for (const Event& event : kSession) {
    record.Line = event.line;
    record.Reply[0] = '\0';
    if (handler(kModuleSmtpServer, event.number, &record, g_handler_data) != 0) return false;
  }
  return true;
}

EventRecord CleanRecord() {
  EventRecord record{};
  record.Callbacks = vorlyn::hostkit::lean::Callbacks();
  record.HostFlags = 0x40;  // ESMTP
  record.LocalPort = 25;
  record.ClientIp = "198.51.100.7";  // public: queried when a blocklist add-on is present
  record.ReturnPath = "<alice@example.com>";
  record.RecipientCount = 1;
  record.MessageSize = 2048;
  return record;
}

void RunSessions(benchmark::State& state, EventHandler handler) {
  EventRecord record = CleanRecord();
  // Each thread takes every threads-th id, as sessions take them from a host's counter, but
  // without a counter that both threads write.
  const uint32_t step = static_cast<uint32_t>(state.threads());
  uint32_t id = 1 + static_cast<uint32_t>(state.thread_index());
  for (auto _ : state) {
    if (!RunSession(handler, record, id)) {
      state.SkipWithError("a clean session was refused");
      return;
    }
    id += step;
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

// Rounds of plain arithmetic that take about as long as one session on one thread; set in
// main before the benchmarks run.
uint64_t g_arithmetic_rounds = 1000;

// A chain of dependent multiply-adds on registers: no memory traffic, nothing shared.
uint64_t Arithmetic(uint64_t seed, uint64_t rounds) {
  uint64_t x = seed;
  for (uint64_t i = 0; i < rounds; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
  return x;
}

// The machine's own scaling: what a second thread gives to work that shares nothing.
void BM_PlainArithmetic(benchmark::State& state) {
  uint64_t x = static_cast<uint64_t>(state.thread_index()) + 1;
  for (auto _ : state) {
    x = Arithmetic(x, g_arithmetic_rounds);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rounds"] = static_cast<double>(g_arithmetic_rounds);
}
BENCHMARK(BM_PlainArithmetic)->Threads(1)->Threads(2)->UseRealTime();

// What a second thread gives to work that touches memory but shares none of it: per pass, as
// many small heap strings made and freed and as many writes into a private table as a session
// has events. A session's scaling set beside this one and beside the arithmetic's tells the
// machine's share (caches, memory, allocator) from what the threads share.
struct PrivateMemory {
  std::unordered_map<uint32_t, std::string> table;
  std::vector<char> buffer = std::vector<char>(16384);
  uint32_t key = 0;

  void Pass() {
    for (size_t event = 0; event < std::size(kSession); ++event) {
      ++key;
      table[key % 512] = "a line of client text, long enough for the heap";
      std::memset(buffer.data() + (key * 64) % 8192, static_cast<int>(key), 1024);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
};

void BM_PrivateMemory(benchmark::State& state) {
  PrivateMemory memory;
  for (auto _ : state) memory.Pass();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrivateMemory)->Threads(1)->Threads(2)->UseRealTime();

double SecondsOf(void (*work)(uint64_t), uint64_t count) {
  const auto start = std::chrono::steady_clock::now();
  work(count);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets g_arithmetic_rounds so that one pass of Arithmetic takes about one session's time: the
// quickest of a few timed batches of each.
void CalibrateArithmetic() {
  static uint32_t next_id = 1u << 30;  // apart from the benchmarks' ids
  auto sessions = [](uint64_t n) {
    EventRecord record = CleanRecord();
    for (uint64_t i = 0; i < n; ++i) RunSession(g_handler, record, next_id++);
  };
  auto arithmetic = [](uint64_t n) { benchmark::DoNotOptimize(Arithmetic(n, n)); };
  constexpr uint64_t kSessions = 2000, kRounds = 2'000'000;
  double session = 1e9, round = 1e9;
  for (int i = 0; i < 5; ++i) {
    session = std::min(session, SecondsOf(sessions, kSessions) / kSessions);
    round = std::min(round, SecondsOf(arithmetic, kRounds) / kRounds);
  }
  if (round > 0) g_arithmetic_rounds = std::max<uint64_t>(1, std::llround(session / round));
}

// The two-thread scaling taken in short rounds. On a shared virtual machine a run of a second
// or more often meets a step in the machine's speed that lasts seconds, and the figure then
// depends on which run it fell into. Here every round runs each kind of work (sessions,
// arithmetic, private memory) for a few milliseconds on one thread and on two, in a shuffled
// order, on two workers that stay alive between runs; a round's ratio compares runs that met
// the same state of the machine, and the median of many rounds leaves the steps out.
//
// A run lasts a fixed time, as a host's threads serve whatever comes for as long as it comes:
// its workers first run untimed for a while, so that a worker that idled on the last run has
// its caches and its core back, and the rate is every timed pass over the time from the first
// timed start to the last end. A thread that has idled while another ran alone runs
// memory-bound work slower for a while after it starts again (on this kind of virtual machine,
// by about 5 % over 20 ms, where arithmetic loses nothing); so each worker takes its turn
// alone, the one-thread rate of a round is the mean of both, and the two threads of a
// two-thread run have idled alike.
//
// One more run per round gives the first worker sessions and the second arithmetic: the first
// worker's session rate beside a second session thread, against its rate there, shows what
// two sessions take from each other, whatever the machine gives a second thread.
class ScalingRounds {
 public:
  enum Kind { kSessions, kArithmetic, kPrivateMemory, kSessionsBesideArithmetic };

  struct Rates {
    double total;   // passes per second of the workers together
    double own[2];  // each worker's own passes per second; 0 for a worker that did not run
  };

  ScalingRounds() {
    for (int w = 0; w < 2; ++w) workers_[w] = std::thread([this, w] { Work(w); });
  }
  ~ScalingRounds() {
    quit_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  ScalingRounds(const ScalingRounds&) = delete;
  ScalingRounds& operator=(const ScalingRounds&) = delete;

  // Runs kind on the workers whose bits are set in `workers` (1: the first, 2: the second).
  Rates Run(Kind kind, unsigned workers) {
    kind_ = kind;
    workers_mask_ = workers;
    const int count = std::popcount(workers);
    phase_.store(kWarmUp);
    timing_.store(0);
    done_.store(0);
    generation_.fetch_add(1);
    generation_.notify_all();
    std::this_thread::sleep_for(kWarmUpTime);
    phase_.store(kTimed);
    // The timed time starts once every worker times, so that a worker that woke late on a
    // loaded machine still runs in it; a worker that times makes at least one pass.
    for (int timing; (timing = timing_.load()) != count;) timing_.wait(timing);
    std::this_thread::sleep_for(kTimedTime);
    phase_.store(kStop);
    for (int done; (done = done_.load()) != count;) done_.wait(done);
    auto seconds = [](auto from, auto to) {
      return std::max(1e-9, std::chrono::duration<double>(to - from).count());
    };
    Rates rates{0, {0, 0}};
    std::chrono::steady_clock::time_point first = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::time_point::min();
    uint64_t passes = 0;
    for (int w = 0; w < 2; ++w) {
      if ((workers & (1u << w)) == 0) continue;
      first = std::min(first, starts_[w]);
      last = std::max(last, ends_[w]);
      passes += passes_[w];
      rates.own[w] = static_cast<double>(passes_[w]) / seconds(starts_[w], ends_[w]);
    }
    rates.total = static_cast<double>(passes) / seconds(first, last);
    return rates;
  }

 private:
  static constexpr std::chrono::microseconds kWarmUpTime{5'000}, kTimedTime{20'000};
  enum Phase { kWarmUp, kTimed, kStop };

  void Work(int w) {
    uint32_t id = (1u << 29) + static_cast<uint32_t>(w);  // apart from the benchmarks' ids
    EventRecord record = CleanRecord();
    PrivateMemory memory;
    uint64_t x = static_cast<uint64_t>(w) + 1;
    uint64_t seen = 0;
    for (;;) {
      generation_.wait(seen);
      seen = generation_.load();
      if (quit_.load()) return;
      if ((workers_mask_ & (1u << w)) == 0) continue;
      Kind kind = kind_;
      if (kind == kSessionsBesideArithmetic) kind = w == 0 ? kSessions : kArithmetic;
      uint64_t passes = 0;
      bool timed = false;
      for (;;) {
        const int phase = phase_.load(std::memory_order_relaxed);
        if (phase == kStop && timed) break;
        if (phase != kWarmUp && !timed) {
          timed = true;
          passes = 0;
          starts_[w] = std::chrono::steady_clock::now();
          timing_.fetch_add(1);
          timing_.notify_all();
        }
        if (kind == kSessions) {
          RunSession(g_handler, record, id);
          id += 2;
        } else if (kind == kArithmetic) {
          x = Arithmetic(x, g_arithmetic_rounds);
        } else {
          memory.Pass();
        }
        ++passes;
      }
      ends_[w] = std::chrono::steady_clock::now();
      passes_[w] = passes;
      benchmark::DoNotOptimize(x);
      done_.fetch_add(1);
      done_.notify_all();
    }
  }

  // Set by Run before it starts a generation; read by the workers after they see it.
  Kind kind_ = kSessions;
  unsigned workers_mask_ = 0;
  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> quit_{false};
  // Read by the workers on every pass and written three times a run: a line of its own.
  alignas(128) std::atomic<int> phase_{kWarmUp};
  alignas(128) std::atomic<int> timing_{0};
  std::atomic<int> done_{0};
  // Each worker's last run, read after done_ counts it.
  std::chrono::steady_clock::time_point starts_[2], ends_[2];
  uint64_t passes_[2] = {0, 0};
  std::thread workers_[2];
};

// Prints, as JSON, each round's two-thread speed-up of every kind of work (the two-thread rate
// over the mean of the two workers' one-thread rates), the first worker's session rate beside
// a second session thread as a share of its rate beside arithmetic, and the second worker's
// one-thread session rate as a share of the first's (about 1 when the two are treated alike).
void PrintScalingRounds(int rounds) {
  ScalingRounds runner;
  struct Run {
    ScalingRounds::Kind kind;
    unsigned workers;
  };
  std::vector<Run> runs = {{ScalingRounds::kSessionsBesideArithmetic, 3}};
  for (auto kind : {ScalingRounds::kSessions, ScalingRounds::kArithmetic,
                    ScalingRounds::kPrivateMemory}) {
    for (unsigned workers : {1u, 2u, 3u}) runs.push_back({kind, workers});
  }
  for (const Run& run : runs) runner.Run(run.kind, run.workers);  // every kind once, untimed
  std::mt19937 shuffle(12345);
  std::printf("{\"rounds\": [\n");
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(runs.begin(), runs.end(), shuffle);
    ScalingRounds::Rates rates[4][4];  // by kind and worker mask
    for (const Run& run : runs) rates[run.kind][run.workers] = runner.Run(run.kind, run.workers);
    auto speedup = [&](ScalingRounds::Kind kind) {
      return rates[kind][3].total / ((rates[kind][1].total + rates[kind][2].total) / 2);
    };
    std::printf(
        "  {\"sessions\": %.5f, \"arithmetic\": %.5f, \"private_memory\": %.5f, "
        "\"beside_sessions\": %.5f, \"second_alone\": %.5f}%s\n",
        speedup(ScalingRounds::kSessions), speedup(ScalingRounds::kArithmetic),
        speedup(ScalingRounds::kPrivateMemory),
        rates[ScalingRounds::kSessions][3].own[0] /
            rates[ScalingRounds::kSessionsBesideArithmetic][3].own[0],
        rates[ScalingRounds::kSessions][2].total / rates[ScalingRounds::kSessions][1].total,
        round + 1 < rounds ? "," : "");
  }
  std::printf("]}\n");
}

// The value of --name=value among the arguments, or empty; the argument is taken out of the
// list, so that the benchmark library does not see it.
std::string TakeFlag(int* argc, char** argv, std::string_view name) {
  std::string value;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      value = arg.substr(name.size() + 1);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t sessions =
      std::strtoull(TakeFlag(&argc, argv, "--sessions").c_str(), nullptr, 10);
  const bool null_handler = TakeFlag(&argc, argv, "--handler") == "none";
  std::string parameter = TakeFlag(&argc, argv, "--parameter");
  // Subject filter, identical-address tag, mass-mailing stop, charset tag and DDoS
  // blacklisting on: every rule of a clean session runs.
  if (parameter.empty()) parameter = "1111111";
  const int scaling_rounds = std::atoi(TakeFlag(&argc, argv, "--scaling").c_str());
  const std::string share = TakeFlag(&argc, argv, "--share");
  vorlyn::testing::WorkDir dir;  // the host's working folder: the plug-in binds from here
  std::vector<std::string> libraries = {"vorlyn.so", "quorrel.so"};
  if (!share.empty()) libraries.push_back("velmar.so");
  for (const std::string& name : libraries) {
    std::filesystem::copy_file(std::string(VORLYN_BENCH_LIB_DIR) + "/" + name,
                               dir.path() + "/" + name);
  }
  std::filesystem::current_path(dir.path());
  if (!share.empty()) {
    std::FILE* ini = std::fopen("vorlyn.ini", "w");
    if (ini == nullptr) return 1;
    std::fprintf(ini, "[Sharing]\nRedis=%s\nPrefix=bench:\nSecret_File=sharing.key\n",
                 share.c_str());
    std::fclose(ini);
    // The site's secret that signs the shared additions: a private file, as on a real host.
    std::FILE* key = std::fopen("sharing.key", "w");
    if (key == nullptr) return 1;
    std::fputs("bench-site-secret-0123456789abcdef-0123456789", key);
    std::fclose(key);
    std::filesystem::permissions("sharing.key", std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);
  }

  vorlyn::hostkit::FillInterfaceBlock(&g_block, vorlyn::hostkit::lean::Operations());

  std::string error;
  std::unique_ptr<vorlyn::platform::Library> plugin =
      vorlyn::platform::Library::Open("vorlyn.so", &error);
  if (!plugin) {
    std::fprintf(stderr, "cannot load vorlyn.so: %s\n", error.c_str());
    return 1;
  }
  auto startup = reinterpret_cast<StartupFn>(plugin->Symbol("STARTUP"));
  auto closedown = reinterpret_cast<ClosedownFn>(plugin->Symbol("CLOSEDOWN"));
  if (!startup || !closedown || startup(&g_block, nullptr, "Vorlyn", parameter.c_str()) == 0 ||
      vorlyn::hostkit::lean::Handler() == nullptr) {
    std::fprintf(stderr, "vorlyn.so did not start\n");
    return 1;
  }
  g_handler = vorlyn::hostkit::lean::Handler();
  g_handler_data = vorlyn::hostkit::lean::HandlerData();

  int status = 0;
  if (sessions > 0) {
    const EventHandler handler = null_handler ? &ReturnAtOnce : g_handler;
    EventRecord record = CleanRecord();
    for (uint64_t i = 0; i < sessions; ++i) {
      if (!RunSession(handler, record, static_cast<uint32_t>(i + 1))) {
        std::fprintf(stderr, "a clean session was refused\n");
        status = 1;
        break;
      }
    }
  } else if (scaling_rounds > 0) {
    CalibrateArithmetic();
    PrintScalingRounds(scaling_rounds);
  } else {
    ParkedThread parked;
    benchmark::Initialize(&argc, argv);
    CalibrateArithmetic();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  closedown(&g_block);
  return status;
}
