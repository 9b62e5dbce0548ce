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

// The bound functions have the system's calling convention: stdcall on 32-bit Windows, as the
// kernel's own GetTickCount64 and GetLocalTime, which a test host's exports stand in for.
#if defined(_WIN32) && !defined(_WIN64)
#define VORLYN_CLOCK_CALL __stdcall
#else
#define VORLYN_CLOCK_CALL
#endif
using TickClockFn = uint64_t(VORLYN_CLOCK_CALL*)();
using LocalTimeFn = void(VORLYN_CLOCK_CALL*)(LocalTime*);

// The process's "GetTickCount64" if one is exported, else the system's millisecond clock
// (Linux: CLOCK_MONOTONIC; Windows: the kernel's GetTickCount64, else the performance counter).
TickClockFn BindTickClock();
// The process's "GetLocalTime" if one is exported, else the system's local time.
LocalTimeFn BindLocalTimeClock();

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_CLOCK_H_
