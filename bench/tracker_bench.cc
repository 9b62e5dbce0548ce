// The tracker's exports and tables under load. Each group has a baseline measured in the same
// run (the bare container or the bare text conversions), so figures compare across machines
// as ratios.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bench/parked_thread.h"
#include "platform/codepage.h"
#include "tracker/transaction_table.h"

extern "C" {
// The exports are declared by hand, so each signature has to match its definition: a C-linkage
// name carries no parameter types, and a mismatch would still link.
void Evt_NewTrans(uint32_t key);
void Evt_RemoveTrans(uint32_t key);
void Evt_AddFlag(uint32_t key, uint32_t flag);
uint8_t Evt_CheckFlag(uint32_t key, uint32_t mask);
uint8_t Evt_MatchesMask(const unsigned char* text, const unsigned char* mask);
const char* Evt_InlineDecode(const char* line);
}

// Bytes in use from the allocator (glibc), for the memory cost of a record.
size_t HeapInUse() { return mallinfo2().uordblks; }

namespace {

using vorlyn::tracker::SMTPTrans;
using vorlyn::tracker::TransactionTable;

// ---- NewTrans + AddFlag + CheckFlag + RemoveTrans --------------------------------------------

void BM_CycleBaseline_BareMap(benchmark::State& state) {
  std::unordered_map<uint32_t, SMTPTrans> map;
  // Only one record is live at a time, so the space reserved up front keeps rehashing out of the
  // timed loop.
  map.reserve(256);
  uint32_t key = 0;
  for (auto _ : state) {
    ++key;
    map.insert_or_assign(key, SMTPTrans{0, 1, key});
    // Two separate lookups on purpose: the four map operations in this loop stand one to one
    // against the four exports in BM_CycleExports.
    map.find(key)->second.Flags |= 4;
    benchmark::DoNotOptimize(map.find(key)->second.Flags & 4);
    map.erase(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CycleBaseline_BareMap);

void BM_CycleExports(benchmark::State& state) {
  // Each thread takes every threads-th key, as connections take transaction ids from the
  // host's counter: connections open at one time have neighbouring ids.
  const uint32_t step = static_cast<uint32_t>(state.threads());
  // Starting at the thread's index and stepping by the thread count keeps the keys disjoint: of
  // two threads, one uses 2, 4, 6 and the other 3, 5, 7. No thread removes a record that another
  // is still working on.
  uint32_t key = static_cast<uint32_t>(state.thread_index());
  for (auto _ : state) {
    key += step;
    Evt_NewTrans(key);
    Evt_AddFlag(key, 4);
    benchmark::DoNotOptimize(Evt_CheckFlag(key, 4));
    Evt_RemoveTrans(key);
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time also counts the time a thread spends blocked, which CPU time would leave out.
BENCHMARK(BM_CycleExports)->Threads(1)->Threads(2)->UseRealTime();

// ---- Sweep of 100,000 records, half of them due ---------------------------------------------

constexpr uint32_t kRecords = 100'000;
constexpr uint64_t kNow = 1'000'000'000;

// The multiplier is odd, so multiplying modulo 2^32 maps distinct k to distinct keys: k = 1 gives
// 2654435761 and k = 2 wraps to 1013904226. The table therefore holds exactly kRecords scattered
// entries. Even k are one millisecond past the age limit and odd k have age zero, which makes
// 50,000 due.
void Fill(TransactionTable& table) {
  for (uint32_t k = 0; k < kRecords; ++k) {
    table.NewTrans(k * 2654435761u, k % 2 == 0 ? kNow - TransactionTable::kMaxAgeMs - 1 : kNow);
  }
}

void BM_SweepBaseline_VisitOnly(benchmark::State& state) {
  std::unordered_map<uint32_t, SMTPTrans> map;
  for (uint32_t k = 0; k < kRecords; ++k) map[k * 2654435761u] = SMTPTrans{0, 1, k % 2 ? kNow : 0};
  for (auto _ : state) {
    uint32_t due = 0;
    // Counts the due records without erasing them, so one fill serves every iteration.
    for (const auto& [key, r] : map) due += kNow - r.TimeStamp > TransactionTable::kMaxAgeMs;
    benchmark::DoNotOptimize(due);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SweepBaseline_VisitOnly)->Unit(benchmark::kMicrosecond);

// Each iteration builds a new table, so that every timed Sweep meets the same half-due state.
// Construction, filling and deletion all fall in paused time.
void BM_SweepHalfDue(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* table = new TransactionTable(256);
    // Read after the constructor has run, so the figure covers only what Fill adds.
    const size_t before = HeapInUse();
    Fill(*table);
    bytes = HeapInUse() - before;
    state.ResumeTiming();
    benchmark::DoNotOptimize(table->Sweep(kNow));
    state.PauseTiming();
    delete table;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["heap_bytes_per_record"] = static_cast<double>(bytes) / kRecords;
  // The rate is records over time; inverting it gives time per record.
  state.counters["ns_per_record"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRecords),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SweepHalfDue)->Unit(benchmark::kMicrosecond);

// ---- Text services --------------------------------------------------------------------------

const char kSubject[] =
    "Subject: =?UTF-8?Q?Ihre_Bestellung_=C3=BCber_49=2C90_=E2=82=AC_wurde_versandt?= "
    "=?UTF-8?B?KE5yLiAxMjM0NTYp?=";

// Converts the same subject line that BM_InlineDecodeSubject decodes, which makes the two figures
// comparable.
void BM_DecodeBaseline_CodePageRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = vorlyn::platform::WideToAnsi(vorlyn::platform::AnsiToWide(kSubject));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_DecodeBaseline_CodePageRoundTrip);

void BM_InlineDecodeSubject(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Evt_InlineDecode(kSubject));
}
BENCHMARK(BM_InlineDecodeSubject);

// Puts the length in the first byte, so s may hold at most 255 bytes. The 30 characters of
// kAddress become 31 bytes, the first of them 30.
std::string ShortText(const std::string& s) {
  return std::string(1, static_cast<char>(s.size())) + s;
}

const std::string kAddress = ShortText("JOHN.DOE+NEWS@MAIL.EXAMPLE.COM");
const std::string kMask = ShortText("*@*.EXAMPLE.[A-Z][A-Z][A-Z]");

void BM_MaskBaseline_Widen(benchmark::State& state) {
  for (auto _ : state) {
    // Drops the length byte, which is not part of the text; the view avoids copying the string
    // just for that.
    std::u16string t = vorlyn::platform::AnsiToWide(std::string_view(kAddress).substr(1));
    std::u16string m = vorlyn::platform::AnsiToWide(std::string_view(kMask).substr(1));
    benchmark::DoNotOptimize(t == m);
  }
}
BENCHMARK(BM_MaskBaseline_Widen);

void BM_MatchesMaskAddress(benchmark::State& state) {
  const auto* text = reinterpret_cast<const unsigned char*>(kAddress.data());
  const auto* mask = reinterpret_cast<const unsigned char*>(kMask.data());
  for (auto _ : state) benchmark::DoNotOptimize(Evt_MatchesMask(text, mask));
}
BENCHMARK(BM_MatchesMaskAddress);

}  // namespace

int main(int argc, char** argv) {
  // Declared first in main, so it outlives every benchmark run.
  ParkedThread parked;  // the one-thread figures as a host, always several threads, sees them
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
