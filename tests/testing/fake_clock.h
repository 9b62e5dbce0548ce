// A settable clock for tests. The test executable exports GetTickCount64 and GetLocalTime, so
// the libraries it links or loads bind these instead of the system clocks. Set it from the
// test thread; the libraries may read it from any thread.
#ifndef VORLYN_TESTS_TESTING_FAKE_CLOCK_H_
#define VORLYN_TESTS_TESTING_FAKE_CLOCK_H_

#include <cstdint>

#include "platform/clock.h"

namespace vorlyn::testing {

class FakeClock {
 public:
  static void SetTicks(uint64_t ms);
  static void Advance(uint64_t ms);
  static uint64_t Ticks();
  static void SetLocalTime(const LocalTime& time);
};

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_TESTING_FAKE_CLOCK_H_
