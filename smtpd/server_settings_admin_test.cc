// The admin page's settings in smtpd.ini.
#include <gtest/gtest.h>

#include "smtpd/server_settings.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::smtpd {
namespace {

// Each row is one value of AdminListen and the outcome wanted. A rejected value must give a
// problem and also leave no page, so that a bad setting cannot open the page on some other
// address. The address and port of a row without a page are not looked at.
TEST(ServerSettingsAdminTest, AdminPageListensOnLoopbackOnly) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: no AdminListen line
    bool want_page;
    const char* want_address;
    uint16_t want_port;
    bool want_problem;
  } cases[] = {
      {"not set: no page", nullptr, false, "", 0, false},
      {"off", "off", false, "", 0, false},
      {"IPv4 loopback", "127.0.0.1:8025", true, "127.0.0.1", 8025, false},
      {"free port", "127.0.0.1:0", true, "127.0.0.1", 0, false},
      {"other loopback address", "127.0.0.2:8025", true, "127.0.0.2", 8025, false},
      {"IPv6 loopback", "[::1]:8025", true, "::1", 8025, false},
      {"any address", "0.0.0.0:8025", false, "", 0, true},
      {"public address", "192.0.2.1:8025", false, "", 0, true},
      {"IPv6 any", "[::]:8025", false, "", 0, true},
      {"a name", "localhost:8025", false, "", 0, true},
      {"two addresses", "127.0.0.1:1, 127.0.0.1:2", false, "", 0, true},
      {"no port", "127.0.0.1", false, "", 0, true},
  };
  for (const Case& c : cases) {
    testing::WorkDir dir;
    // A null value writes the section header alone, so that row tests a missing key and not an
    // empty value.
    dir.Write("smtpd.ini", std::string("[Server]\n") +
                               (c.value ? std::string("AdminListen=") + c.value + "\n" : ""));
    std::vector<std::string> problems;
    // The name is relative, so the load relies on WorkDir making its folder the current one.
    const ServerSettings s = LoadServerSettings("smtpd.ini", &problems);
    EXPECT_EQ(s.admin_listen.has_value(), c.want_page) << c.name;
    // The second condition keeps a failed check above from becoming a read of an empty optional.
    if (c.want_page && s.admin_listen) {
      EXPECT_EQ(s.admin_listen->address, c.want_address) << c.name;
      EXPECT_EQ(s.admin_listen->port, c.want_port) << c.name;
    }
    EXPECT_EQ(!problems.empty(), c.want_problem) << c.name;
  }
}

// The writer and the reader must agree on AdminListen in both forms, an address and off.
TEST(ServerSettingsAdminTest, SettingsFileRoundTrip) {
  ServerSettings settings = DefaultSettings();
  EXPECT_FALSE(settings.admin_listen.has_value());
  EXPECT_EQ(settings.admin_token_file, "admin-token");
  settings.admin_listen = hostkit::ListenAddress{"127.0.0.1", 8025};
  testing::WorkDir dir;
  dir.Write("smtpd.ini", SettingsFileText(settings));
  std::vector<std::string> problems;
  const ServerSettings loaded = LoadServerSettings("smtpd.ini", &problems);
  EXPECT_TRUE(problems.empty());
  // Ends the test if the page is missing, because the next line reads the optional.
  ASSERT_TRUE(loaded.admin_listen.has_value());
  EXPECT_EQ(loaded.admin_listen->port, 8025);
  // The default text says AdminListen=off, which must read back as no page.
  dir.Write("smtpd.ini", SettingsFileText(DefaultSettings()));
  EXPECT_FALSE(LoadServerSettings("smtpd.ini", &problems).admin_listen.has_value());
}

}  // namespace
}  // namespace vorlyn::smtpd
