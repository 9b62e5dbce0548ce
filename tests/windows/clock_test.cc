// The clock seam on Windows: a library binds GetTickCount64 and GetLocalTime by name, from the
// host program first and the kernel second, so the test program's exports drive its clocks.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/library.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::testing {
namespace {

TEST(WindowsClock, LoadedLibraryReadsTheHostProgramsClock) {
  TestHost host;
  const std::string probe_file = platform::LibraryFileName("clock_probe");
  ASSERT_TRUE(host.Install(probe_file));
  LoadedLibrary probe = host.Load(probe_file);
  ASSERT_TRUE(probe.ok());
  using ProbeTicksFn = uint64_t (*)();
  auto ticks = probe.Symbol<ProbeTicksFn>("ProbeTicks");
  ASSERT_NE(ticks, nullptr);

  FakeClock::SetTicks(123456789012ull);
  EXPECT_EQ(ticks(), 123456789012ull);
  FakeClock::Advance(1500);
  EXPECT_EQ(ticks(), 123456790512ull);
}

TEST(WindowsClock, LocalTimeComesFromTheHostProgram) {
  const LocalTime set{2031, 2, 5, 14, 23, 59, 58, 999};
  FakeClock::SetLocalTime(set);
  LocalTime got{};
  platform::BindLocalTimeClock()(&got);
  EXPECT_EQ(got.year, 2031);
  EXPECT_EQ(got.day_of_week, 5);
  EXPECT_EQ(got.hour, 23);
  EXPECT_EQ(got.millisecond, 999);
}

}  // namespace
}  // namespace vorlyn::testing
