// The millisecond clock and local wall-clock time, bound by name so that a host program that
// exports GetTickCount64 / GetLocalTime drives the clocks of the libraries it loads.
// Bind once at load; the returned functions are safe from any thread.
#ifndef VORLYN_PLATFORM_CLOCK_H_
#define VORLYN_PLATFORM_CLOCK_H_

#include <cstdint>

extern "C" {
// Local wall-clock time, field for field as the exported GetLocalTime fills it.
struct LocalTime {
  uint16_t year;
  uint16_t month;
  uint16_t day_of_week;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
};
}

namespace vorlyn::platform {

using TickClockFn = uint64_t (*)();
using LocalTimeFn = void (*)(LocalTime*);

// The process's "GetTickCount64" if one is exported, else a CLOCK_MONOTONIC clock.
TickClockFn BindTickClock();
// The process's "GetLocalTime" if one is exported, else clock_gettime + localtime_r.
LocalTimeFn BindLocalTimeClock();

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_CLOCK_H_
