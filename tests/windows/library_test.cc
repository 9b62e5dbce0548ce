// Libraries on Windows: the project's file names, binding from the current directory only,
// and the own module found by name as the system finds modules (without regard to case).
#include "platform/library.h"

#include <gtest/gtest.h>

#include "tests/testhost/test_host.h"

namespace vorlyn::testing {
namespace {

TEST(WindowsLibrary, FileNamesEndInDll) {
  EXPECT_EQ(platform::LibraryFileName("quorrel"), "quorrel.dll");
  EXPECT_EQ(platform::LibraryFileName("vorlyn"), "vorlyn.dll");
}

TEST(WindowsLibrary, BindsOnlyFromTheCurrentDirectory) {
  TestHost host;
  std::string error;
  // The system has this one, but not in the current directory.
  EXPECT_EQ(platform::Library::Open("kernel32.dll", &error), nullptr);
  EXPECT_NE(error.find("kernel32.dll"), std::string::npos) << error;

  ASSERT_TRUE(host.InstallAs(platform::LibraryFileName("clock_probe"), "Probe.DLL"));
  std::unique_ptr<platform::Library> probe = platform::Library::Open("probe.dll", &error);
  ASSERT_NE(probe, nullptr) << error;
  EXPECT_NE(probe->Symbol("ProbeTicks"), nullptr);
  EXPECT_EQ(probe->Symbol("NoSuchExport"), nullptr);
}

TEST(WindowsLibrary, OwnModuleByNameWithoutRegardToCase) {
  // The code runs in the test program itself.
  const std::string own = platform::OwnModuleFileName();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own, "windows_platform_test.exe");
  EXPECT_TRUE(platform::OwnModuleIs("WINDOWS_PLATFORM_TEST.EXE"));
  EXPECT_FALSE(platform::OwnModuleIs("vorlyn.dll"));
}

}  // namespace
}  // namespace vorlyn::testing
