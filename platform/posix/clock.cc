/*
 * Chooses the process's clocks by symbol lookup: dlsym with RTLD_DEFAULT searches the global
 * scope, and the functions here stand in when nothing is exported under the name. The choice is
 * made in the Bind call, so a later export does not change a pointer already given out.
 */
#include "platform/clock.h"

#include <dlfcn.h>
#include <time.h>

namespace vorlyn::platform {
namespace {

uint64_t MonotonicMilliseconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  // Nanoseconds are cut, not rounded: 2 s and 345999999 ns give 2345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SystemLocalTime(LocalTime* out) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out->year = static_cast<uint16_t>(parts.tm_year + 1900);
  out->month = static_cast<uint16_t>(parts.tm_mon + 1);
  out->day_of_week = static_cast<uint16_t>(parts.tm_wday);
  out->day = static_cast<uint16_t>(parts.tm_mday);
  out->hour = static_cast<uint16_t>(parts.tm_hour);
  out->minute = static_cast<uint16_t>(parts.tm_min);
  out->second = static_cast<uint16_t>(parts.tm_sec);
  out->millisecond = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

}  // namespace

TickClockFn BindTickClock() {
  if (void* fn = dlsym(RTLD_DEFAULT, "GetTickCount64")) return reinterpret_cast<TickClockFn>(fn);
  return &MonotonicMilliseconds;
}

LocalTimeFn BindLocalTimeClock() {
  if (void* fn = dlsym(RTLD_DEFAULT, "GetLocalTime")) return reinterpret_cast<LocalTimeFn>(fn);
  return &SystemLocalTime;
}

}  // namespace vorlyn::platform
