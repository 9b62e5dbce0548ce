#include "tests/testing/fake_clock.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<uint64_t> g_ticks{1000000};
std::mutex g_time_mu;
LocalTime g_local_time{2026, 12, 1, 14, 12, 0, 0, 0};

uint64_t FakeTicks() { return g_ticks.load(); }

void FakeLocalTime(LocalTime* out) {
  std::lock_guard<std::mutex> lock(g_time_mu);
  *out = g_local_time;
}

}  // namespace

// Exported from the test executable under the kernel's names, with the system's calling
// convention. On Windows the kernel's import library defines those names as well, so the
// functions have names of their own and fake_clock.def exports them as GetTickCount64 and
// GetLocalTime.
#ifdef _WIN32
extern "C" uint64_t VORLYN_CLOCK_CALL FakeClockGetTickCount64(void) { return FakeTicks(); }
extern "C" void VORLYN_CLOCK_CALL FakeClockGetLocalTime(LocalTime* out) { FakeLocalTime(out); }
#else
extern "C" __attribute__((visibility("default"))) uint64_t GetTickCount64(void) {
  return FakeTicks();
}
extern "C" __attribute__((visibility("default"))) void GetLocalTime(LocalTime* out) {
  FakeLocalTime(out);
}
#endif

namespace vorlyn::testing {

void FakeClock::SetTicks(uint64_t ms) { g_ticks.store(ms); }
void FakeClock::Advance(uint64_t ms) { g_ticks.fetch_add(ms); }
uint64_t FakeClock::Ticks() { return g_ticks.load(); }
void FakeClock::SetLocalTime(const LocalTime& time) {
  std::lock_guard<std::mutex> lock(g_time_mu);
  g_local_time = time;
}

}  // namespace vorlyn::testing
