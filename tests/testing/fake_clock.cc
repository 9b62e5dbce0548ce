#include "tests/testing/fake_clock.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<uint64_t> g_ticks{1000000};
std::mutex g_time_mu;
LocalTime g_local_time{2026, 12, 1, 14, 12, 0, 0, 0};
}  // namespace

extern "C" __attribute__((visibility("default"))) uint64_t GetTickCount64(void) {
  return g_ticks.load();
}

extern "C" __attribute__((visibility("default"))) void GetLocalTime(LocalTime* out) {
  std::lock_guard<std::mutex> lock(g_time_mu);
  *out = g_local_time;
}

namespace vorlyn::testing {

void FakeClock::SetTicks(uint64_t ms) { g_ticks.store(ms); }
void FakeClock::Advance(uint64_t ms) { g_ticks.fetch_add(ms); }
uint64_t FakeClock::Ticks() { return g_ticks.load(); }
void FakeClock::SetLocalTime(const LocalTime& time) {
  std::lock_guard<std::mutex> lock(g_time_mu);
  g_local_time = time;
}

}  // namespace vorlyn::testing
