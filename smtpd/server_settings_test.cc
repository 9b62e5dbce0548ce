/*
 * Checks the listen list parser alone, then the loader against a file with good and bad values,
 * then the writer and the loader against each other. The last two go through a real smtpd.ini in a
 * work folder.
 */
#include "smtpd/server_settings.h"

#include <gtest/gtest.h>

#include "tests/testing/work_dir.h"

namespace vorlyn::smtpd {
namespace {

TEST(ServerSettingsTest, ListenLists) {
  struct Case {
    const char* text;
    bool want_ok;
    size_t want_count;
  } cases[] = {
      {"127.0.0.1:2525", true, 1},
      {"127.0.0.1:2525, 127.0.0.1:587", true, 2},
      {"[::1]:25", true, 1},
      {"127.0.0.1:0", true, 1},
      {"127.0.0.1", false, 0},
      {"127.0.0.1:70000", false, 0},
      {"[::1]25", false, 0},
      {":25", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    std::vector<hostkit::ListenAddress> out;
    EXPECT_EQ(ParseListen(c.text, &out), c.want_ok) << c.text;
    // The count is checked for accepted text only; what a failed parse leaves in out is not
    // tested.
    if (c.want_ok) {
      EXPECT_EQ(out.size(), c.want_count) << c.text;
    }
  }
}

TEST(ServerSettingsTest, ValuesOverDefaultsAndBadValuesNamed) {
  testing::WorkDir dir;
  // MaxSessions=7 stands in another section and must not win over the 3 in [Server]. DataTimeout=0
  // is a number but below its minimum of 1, while abc is no number.
  dir.Write("smtpd.ini",
            "[Other]\nMaxSessions=7\n[Server]\nListen=127.0.0.1:0, [::1]:2526\nMaxSessions=3\n"
            "DataTimeout=0\nCommandTimeout=abc\nSessionLog=per-session\nHostName=mx.test\n"
            "LogToStderr=2\n");
  std::vector<std::string> problems;
  const ServerSettings s = LoadServerSettings("smtpd.ini", &problems);
  const ServerSettings d = DefaultSettings();
  ASSERT_EQ(s.listen.size(), 2u);
  EXPECT_EQ(s.listen[1].address, "::1");
  EXPECT_EQ(s.listen[1].port, 2526);
  EXPECT_EQ(s.max_sessions, 3);
  EXPECT_EQ(s.data_timeout, d.data_timeout);
  EXPECT_EQ(s.command_timeout, d.command_timeout);
  EXPECT_TRUE(s.session_log_per_session);
  EXPECT_EQ(s.host_name, "mx.test");
  EXPECT_EQ(s.log_to_stderr, d.log_to_stderr);
  // The order is that of the key tables, numbers before flags: CommandTimeout comes first although
  // the file has DataTimeout ahead of it.
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "CommandTimeout: \"abc\" is not a number from 1 to 3600",
                          "DataTimeout: \"0\" is not a number from 1 to 3600",
                          "LogToStderr: \"2\" is neither 0 nor 1",
                      }));
}

TEST(ServerSettingsTest, WrittenDefaultsReadBackTheSame) {
  testing::WorkDir dir;
  const ServerSettings d = DefaultSettings();
  dir.Write("smtpd.ini", SettingsFileText(d));
  std::vector<std::string> problems;
  const ServerSettings s = LoadServerSettings("smtpd.ini", &problems);
  // A default outside the range in its key table would show up here as a problem.
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(s.listen[0].port, 2525);
  EXPECT_EQ(s.max_recipients, d.max_recipients);
  EXPECT_EQ(s.users_file, d.users_file);
  EXPECT_EQ(s.session_log_per_session, d.session_log_per_session);
}

}  // namespace
}  // namespace vorlyn::smtpd
