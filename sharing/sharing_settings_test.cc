#include "sharing/sharing_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::sharing {
namespace {

struct Read {
  std::optional<SharingSettings> settings;
  std::vector<std::string> refused;
  std::vector<std::string> accepted;
};

Read ReadFrom(std::vector<support::IniEntry> entries) {
  Read r;
  // The callback refers to the local r, which is enough because the reader calls it before it
  // returns.
  r.settings = ReadSharingSettings(entries, [&r](bool refused, std::string line) {
    (refused ? r.refused : r.accepted).push_back(std::move(line));
  });
  return r;
}

TEST(SharingSettingsTest, OffUnlessRedisIsSet) {
  // Without Redis the reader returns before it looks at the prefix, so no line of either sort is
  // logged.
  Read r = ReadFrom({{"Sharing", "Prefix", "site1:"}});
  EXPECT_FALSE(r.settings);
  EXPECT_TRUE(r.refused.empty());
  EXPECT_TRUE(r.accepted.empty());
}

TEST(SharingSettingsTest, ValuesAreRangeCheckedAndLogged) {
  struct Case {
    const char* name;
    std::vector<support::IniEntry> entries;
    std::string prefix;
    int32_t timeout_ms;
    int32_t queue;
    size_t refusals;
  } cases[] = {
      {"defaults",
       {{"Sharing", "Redis", "127.0.0.1:6379"}, {"Sharing", "Secret_File", "s"}},
       "vorlyn:", 1000, 100000, 0},
      {"all set",
       {{"Sharing", "Redis", "/run/redis/redis.sock"},
        {"Sharing", "Prefix", "mx.site-1:"},
        {"Sharing", "Timeout", "250"},
        {"Sharing", "Queue", "5000"},
        {"Sharing", "Secret_File", "s"}},
       "mx.site-1:", 250, 5000, 0},
      {"glob characters in the prefix",
       {{"Sharing", "Redis", "127.0.0.1"}, {"Sharing", "Prefix", "a*b"}, {"Sharing", "Secret_File", "s"}},
       "vorlyn:", 1000, 100000, 1},
      {"out of range",
       {{"Sharing", "Redis", "127.0.0.1"},
        {"Sharing", "Timeout", "0"},
        {"Sharing", "Queue", "99"},
        {"Sharing", "Secret_File", "s"}},
       "vorlyn:", 1000, 100000, 2},
      {"not a number",
       {{"Sharing", "Redis", "127.0.0.1"}, {"Sharing", "Timeout", "1s"}, {"Sharing", "Secret_File", "s"}},
       "vorlyn:", 1000, 100000, 1},
  };
  for (const Case& c : cases) {
    Read r = ReadFrom(c.entries);
    ASSERT_TRUE(r.settings) << c.name;
    EXPECT_EQ(r.settings->prefix, c.prefix) << c.name;
    EXPECT_EQ(r.settings->timeout_ms, c.timeout_ms) << c.name;
    EXPECT_EQ(r.settings->queue, c.queue) << c.name;
    EXPECT_EQ(r.refused.size(), c.refusals) << c.name;
    EXPECT_EQ(r.accepted.size(), 1u) << c.name;
  }
}

TEST(SharingSettingsTest, ServerWithBlanksIsRefusedAndSharingStaysOff) {
  // Trimming takes blanks off the ends only; the one inside stays and fails the server check.
  Read r = ReadFrom({{"Sharing", "Redis", "127.0.0.1 6379"}});
  EXPECT_FALSE(r.settings);
  EXPECT_EQ(r.refused.size(), 1u);
}

TEST(SharingSettingsTest, PasswordAndSecretFilesAreLoggedByNameOnly) {
  Read r = ReadFrom({{"Sharing", "Redis", "127.0.0.1"},
                     {"Sharing", "Password_File", "redis.pw"},
                     {"Sharing", "Secret_File", "/etc/vorlyn/sharing.key"}});
  ASSERT_TRUE(r.settings);
  EXPECT_EQ(r.settings->password_file, "redis.pw");
  EXPECT_EQ(r.settings->secret_file, "/etc/vorlyn/sharing.key");
  ASSERT_EQ(r.accepted.size(), 1u);
  EXPECT_NE(r.accepted[0].find("password from redis.pw"), std::string::npos);
  EXPECT_NE(r.accepted[0].find("signed with the secret in /etc/vorlyn/sharing.key"),
            std::string::npos);
}

TEST(SharingSettingsTest, WithoutASecretSharingStaysOffWithALogLine) {
  Read r = ReadFrom({{"Sharing", "Redis", "127.0.0.1"}});
  EXPECT_FALSE(r.settings);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_NE(r.refused[0].find("stays off: [Sharing] sets no Secret_File"), std::string::npos);
}

TEST(SharingSettingsTest, PasswordInTheRedisValueIsMaskedAndRefused) {
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"redis://:s3cret@redis.example:6379", "redis://:****@redis.example:6379"},
      {"redis://vorlyn:s3cret@10.0.0.5", "redis://vorlyn:****@10.0.0.5"},
      {"redis://s3cret@10.0.0.5", "redis://****@10.0.0.5"},
      {"user:p@ss@10.0.0.5:6379", "user:****@10.0.0.5:6379"},
  };
  for (const Case& c : cases) {
    Read r = ReadFrom({{"Sharing", "Redis", c.value}, {"Sharing", "Secret_File", "s"}});
    EXPECT_FALSE(r.settings) << c.value;
    ASSERT_EQ(r.refused.size(), 1u) << c.value;
    EXPECT_NE(r.refused[0].find(std::string("\"") + c.shown + "\" refused"), std::string::npos)
        << r.refused[0];
    EXPECT_EQ(r.refused[0].find("s3cret"), std::string::npos) << r.refused[0];
    EXPECT_EQ(r.refused[0].find("p@ss"), std::string::npos) << r.refused[0];
  }
  EXPECT_EQ(MaskedServer("/run/redis/redis.sock"), "/run/redis/redis.sock");
  EXPECT_EQ(MaskedServer("127.0.0.1:6379"), "127.0.0.1:6379");
}

}  // namespace
}  // namespace vorlyn::sharing
