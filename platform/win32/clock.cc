#include "platform/clock.h"

#include <windows.h>

#include <initializer_list>

namespace vorlyn::platform {
namespace {

// The host program's export if it has one (a test host drives the clocks so), else the
// kernel's; as the generic function type, which converts to the right one without a warning.
using AnyFunction = void (*)();

AnyFunction FindClockFunction(const char* name) {
  for (const char* module : {static_cast<const char*>(nullptr), "Kernel32.dll"}) {
    HMODULE handle = GetModuleHandleA(module);
    if (handle == nullptr) continue;
    if (FARPROC fn = GetProcAddress(handle, name)) return reinterpret_cast<AnyFunction>(fn);
  }
  return nullptr;
}

// For kernels without GetTickCount64: the performance counter in milliseconds.
uint64_t VORLYN_CLOCK_CALL PerformanceCounterMilliseconds() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f{};
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart)
                                                           : uint64_t{1000};
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const auto count = static_cast<uint64_t>(now.QuadPart);
  // Split so that the product cannot overflow.
  return count / frequency * 1000u + count % frequency * 1000u / frequency;
}

void VORLYN_CLOCK_CALL SystemLocalTime(LocalTime* out) {
  SYSTEMTIME time{};
  ::GetLocalTime(&time);
  out->year = time.wYear;
  out->month = time.wMonth;
  out->day_of_week = time.wDayOfWeek;
  out->day = time.wDay;
  out->hour = time.wHour;
  out->minute = time.wMinute;
  out->second = time.wSecond;
  out->millisecond = time.wMilliseconds;
}

}  // namespace

static_assert(sizeof(LocalTime) == sizeof(SYSTEMTIME), "LocalTime is laid out as SYSTEMTIME");

TickClockFn BindTickClock() {
  if (AnyFunction fn = FindClockFunction("GetTickCount64")) {
    return reinterpret_cast<TickClockFn>(fn);
  }
  return &PerformanceCounterMilliseconds;
}

LocalTimeFn BindLocalTimeClock() {
  if (AnyFunction fn = FindClockFunction("GetLocalTime")) {
    return reinterpret_cast<LocalTimeFn>(fn);
  }
  return &SystemLocalTime;
}

}  // namespace vorlyn::platform
