/*
 * Checks how verify settings are loaded from ini lists built in memory. The tests cover the
 * defaults, accepted values, refused values with their exact problem texts, and server overrides
 * together with their lookup. Each load gets a fresh problem list, so the expected problems must
 * match in full, order included.
 */
#include "addons/orvik/verify_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::orvik {
namespace {

// Puts each pair under [Verify] in the given order, which matters where two entries name the same
// server.
support::IniList Verify(std::vector<std::pair<std::string, std::string>> entries) {
  support::IniList ini;
  for (auto& [key, value] : entries) ini.push_back({"Verify", key, value});
  return ini;
}

TEST(VerifySettingsTest, DefaultsWithoutEntries) {
  std::vector<std::string> problems;
  // The only entry has the key Port but sits in another section, so a port of 25 shows that the
  // section is checked.
  const VerifySettings s = LoadVerifySettings({{"Blacklist", "Port", "99"}}, "mx.here", &problems);
  EXPECT_EQ(s.port, 25);
  EXPECT_EQ(s.timeout, std::chrono::seconds(10));
  EXPECT_EQ(s.helo_name, "mx.here");
  EXPECT_EQ(s.cache_accept_seconds, 86400u);
  EXPECT_EQ(s.cache_reject_seconds, 1800u);
  EXPECT_EQ(s.cache_unclear_seconds, 60u);
  EXPECT_TRUE(s.servers.empty());
  EXPECT_TRUE(problems.empty());
}

TEST(VerifySettingsTest, TakesGoodValues) {
  std::vector<std::string> problems;
  // The lower-case "port" must match the key Port. A reject lifetime of 0 is the bottom of its
  // range and must be accepted, not taken for an unset value.
  const VerifySettings s = LoadVerifySettings(Verify({{"port", "2525"},
                                                      {"TimeoutSeconds", "3"},
                                                      {"HeloName", "backup.example"},
                                                      {"CacheAcceptSeconds", "60"},
                                                      {"CacheRejectSeconds", "0"},
                                                      {"CacheUnclearSeconds", "5"}}),
                                              "mx.here", &problems);
  EXPECT_EQ(s.port, 2525);
  EXPECT_EQ(s.timeout, std::chrono::seconds(3));
  EXPECT_EQ(s.helo_name, "backup.example");
  EXPECT_EQ(s.cache_accept_seconds, 60u);
  EXPECT_EQ(s.cache_reject_seconds, 0u);
  EXPECT_EQ(s.cache_unclear_seconds, 5u);
  EXPECT_TRUE(problems.empty());
}

// Each case loads one bad value, then also checks settings it did not touch, so a refusal that
// disturbed another setting would show. The limits are probed closely: port 0 is one below the
// minimum, and 86401 is one above the day that CacheUnclearSeconds allows.
TEST(VerifySettingsTest, BadValuesKeepTheDefaultAndSaySo) {
  struct Case {
    const char* name;
    const char* key;
    const char* value;
    const char* want_problem;
  } cases[] = {
      {"port zero", "Port", "0",
       "[Verify] Port value \"0\" refused: allowed is 1 to 65535; using the default"},
      {"port too large", "Port", "70000",
       "[Verify] Port value \"70000\" refused: allowed is 1 to 65535; using the default"},
      {"no number", "TimeoutSeconds", "soon",
       "[Verify] TimeoutSeconds value \"soon\" refused: allowed is 1 to 600 seconds; using the "
       "default"},
      {"negative lifetime", "CacheRejectSeconds", "-5",
       "[Verify] CacheRejectSeconds value \"-5\" refused: allowed is 0 to 2592000 seconds; "
       "using the default"},
      {"unclear lifetime over a day", "CacheUnclearSeconds", "86401",
       "[Verify] CacheUnclearSeconds value \"86401\" refused: allowed is 0 to 86400 seconds; "
       "using the default"},
      {"a blank in the name", "HeloName", "two words",
       "[Verify] HeloName value \"two words\" refused: a name without blanks or control "
       "characters; using \"mx.here\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const VerifySettings s = LoadVerifySettings(Verify({{c.key, c.value}}), "mx.here", &problems);
    // Comparing the whole vector also shows that the value is reported once and nothing else is.
    EXPECT_EQ(problems, std::vector<std::string>{c.want_problem}) << c.name;
    EXPECT_EQ(s.port, 25) << c.name;
    EXPECT_EQ(s.timeout, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(s.helo_name, "mx.here") << c.name;
    EXPECT_EQ(s.cache_reject_seconds, 1800u) << c.name;
    EXPECT_EQ(s.cache_unclear_seconds, 60u) << c.name;
  }
}

TEST(VerifySettingsTest, ServerOverrides) {
  std::vector<std::string> problems;
  // Of these eight entries three are stored. The second repeats the first name in another case and
  // is dropped silently; port 0 and the blank in a host are refused; "Server." has no name and
  // "Serverless" lacks the dot, so both are skipped.
  const VerifySettings s = LoadVerifySettings(
      Verify({{"Server.mx.relay.test", "127.0.0.1:2525"},
              {"SERVER.MX.RELAY.TEST", "127.0.0.2:25"},  // the first entry for a name wins
              {"Server.v6.test", "[::1]:2526"},
              {"Server.named.test", "backup.relay.test"},
              {"Server.bad.test", "127.0.0.1:0"},
              {"Server.blank.test", "a b:25"},
              {"Server.", "127.0.0.1:25"},
              {"Serverless", "127.0.0.1:25"}}),
      "mx.here", &problems);
  const ServerOverride* relay = FindServerOverride(s, "MX.RELAY.TEST");
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->host, "127.0.0.1");
  EXPECT_EQ(relay->port, 2525);
  const ServerOverride* v6 = FindServerOverride(s, "v6.test");
  ASSERT_NE(v6, nullptr);
  // The brackets only set the address apart from the port and are not stored.
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 2526);
  const ServerOverride* named = FindServerOverride(s, "NAMED.TEST");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->host, "backup.relay.test");
  // A host without a port leaves the optional empty, which keeps it distinct from an explicit
  // port.
  EXPECT_FALSE(named->port.has_value());
  EXPECT_EQ(FindServerOverride(s, "BAD.TEST"), nullptr);
  EXPECT_EQ(FindServerOverride(s, "BLANK.TEST"), nullptr);
  EXPECT_EQ(s.servers.size(), 3u);
  // Only the two refused entries are reported, in ini order; the duplicate and the skipped keys
  // add no line.
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "[Verify] Server.bad.test value \"127.0.0.1:0\" refused: expected address:port; "
                "the name is resolved instead",
                "[Verify] Server.blank.test value \"a b:25\" refused: expected address:port; the "
                "name is resolved instead"}));
}

}  // namespace
}  // namespace vorlyn::orvik
