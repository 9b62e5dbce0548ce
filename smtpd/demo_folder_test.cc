#include "smtpd/demo_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/testing/work_dir.h"

namespace vorlyn::smtpd {
namespace {

// When stat() fails the result is 07777, which cannot equal the 0600 wanted for the secrets.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

// Even under a umask that takes nothing away, the secrets are never readable by others and the
// ordinary files are.
TEST(DemoFolderTest, SecretsAreOwnerOnlyFromTheStart) {
  testing::WorkDir dir;
  dir.MakeDir("lib");
  dir.Write("lib/vorlyn.so", "plug-in");
  dir.Write("lib/quorrel.so", "tracker");
  const mode_t old_umask = ::umask(0);
  std::vector<std::string> created;
  std::string error;
  const bool made = CreateDemoFolder(dir.path() + "/demo", dir.path() + "/lib", &created, &error);
  ::umask(old_umask);
  ASSERT_TRUE(made) << error;
  struct Case {
    const char* file;
    mode_t want;
  } cases[] = {{"users", 0600}, {"demo-password.txt", 0600}};
  for (const Case& c : cases) {
    EXPECT_EQ(ModeOf(dir.path() + "/demo/" + c.file), c.want) << c.file;
  }
  EXPECT_EQ(ModeOf(dir.path() + "/demo/smtpd.ini") & 0004, 0004u);
  EXPECT_NE(dir.Read("demo/users").find(kDemoUser), std::string::npos);
  EXPECT_NE(std::find(created.begin(), created.end(), "demo-password.txt"), created.end());
  // The demo's port is a submission port, and its vorlyn.ini says so.
  std::ifstream ini(dir.path() + "/demo/vorlyn.ini");
  const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nSubmissionPorts=587, 2525\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorlyn::smtpd
