/*
 * Fills a real decision log and short-term blacklist at fixed times, renders them through the
 * functions under test and checks the parsed JSON or the plain line. No clock is read: the moment
 * of the query is passed in, so the expected numbers are exact.
 */
#include "admin/decisions_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vorlyn::admin {
namespace {

using nlohmann::json;

hostkit::Decision Listed(std::string client, int64_t time_ms, std::string rule) {
  hostkit::Decision d;
  d.time_ms = time_ms;
  d.kind = "drop";
  d.blacklisted = true;
  d.stage = "helo";
  d.client = std::move(client);
  d.rule = std::move(rule);
  d.reply = "551 Rejected due to fraudulent greeting";
  return d;
}

TEST(DecisionsApiTest, DecisionsAreJsonEvenWithBytesThatAreNotUtf8) {
  hostkit::DecisionLog log(10);
  hostkit::Decision d = Listed("192.0.2.1", 5, "r");
  // The bytes ff and fe never occur in UTF-8, and nlohmann's default dump throws on them, so they
  // must be dealt with before the answer is written.
  d.sender = "<\xff\xfe@example.org>";
  d.recipients = {"<a@example.org>"};
  const std::string ref = log.Record(d);
  const json j = json::parse(DecisionsJson(log.Query({}), log.capacity(), "vorlyn-smtpd"));
  // ASSERT rather than EXPECT: j is const, and reading element 0 of an empty const array would be
  // undefined.
  ASSERT_EQ(j["decisions"].size(), 1u);
  const json& first = j["decisions"][0];
  EXPECT_EQ(first["ref"], ref);
  EXPECT_EQ(first["time"], 5);
  EXPECT_EQ(first["blacklisted"], true);
  EXPECT_EQ(first["recipients"][0], "<a@example.org>");
  EXPECT_NE(first["sender"].get<std::string>().find("@example.org"), std::string::npos);
  EXPECT_EQ(j["capacity"], 10);
  EXPECT_EQ(j["matched"], 1);
}

TEST(DecisionsApiTest, ExemptLinesNameTheHostsFile) {
  struct Case {
    const char* program;
    const char* client;
    const char* starts;
    const char* file;
  } cases[] = {
      {"vorlyn-smtpd", "192.0.2.7", "Exempt=192.0.2.7/32 ", "smtpd.ini [Server]"},
      {"vorlyn-milter", "2001:db8::7", "Exempt=2001:db8::7/128 ", "milter.ini [Milter]"},
  };
  for (const Case& c : cases) {
    const std::string line = ExemptLine(c.program, c.client);
    // rfind from position 0 can match only at the start, so this is a prefix test. The space that
    // ends each prefix pins the mask length.
    EXPECT_EQ(line.rfind(c.starts, 0), 0u) << line;
    EXPECT_NE(line.find(c.file), std::string::npos) << line;
  }
}

TEST(DecisionsApiTest, BlacklistsShowTheRuleThatListedEachAndTheCurrentCount) {
  hostkit::ShortTermBlacklist list;
  hostkit::DecisionLog log(10);
  log.Record(Listed("192.0.2.1", 1000, "old rule"));
  log.Record(Listed("192.0.2.1", 2000, "Host with forged greeting"));
  log.Record(Listed("2001:db8:1:2::9", 3000, "v6 rule"));
  list.Add("192.0.2.1", 0, 60000);
  list.Add("2001:db8:1:2::5", 0, 30000);
  list.Add("198.51.100.1", 0, 90000);  // shared by another host: no decision
  // Ends at 10, before the query at 5000, so the count below is 3 and not 4.
  list.Add("198.51.100.2", 0, 10);     // expired
  const json j = json::parse(BlacklistsJson(list, &log, "vorlyn-smtpd", 1'000'000, 5000));
  const json& l = j["lists"][0];
  EXPECT_EQ(l["name"], "short-term blacklist (vorlyn-smtpd)");
  EXPECT_EQ(l["count"], 3);
  ASSERT_EQ(l["entries"].size(), 3u);
  const json& v6 = l["entries"][0];
  // The listed ::5 and the logged ::9 differ but share this /64, which is how the rule is found.
  EXPECT_EQ(v6["address"], "2001:db8:1:2::/64");
  EXPECT_EQ(v6["rule"], "v6 rule");
  // 30000 less the query's 5000 leaves 25 s, and 1'000'000 plus 25'000 gives the end on the wall
  // clock.
  EXPECT_EQ(v6["left_s"], 25);
  EXPECT_EQ(v6["until"], 1'025'000);
  const json& v4 = l["entries"][1];
  EXPECT_EQ(v4["rule"], "Host with forged greeting") << "the newest decision";
  EXPECT_EQ(v4["added"], 2000);
  const json& shared = l["entries"][2];
  EXPECT_EQ(shared["rule"], "");
  EXPECT_TRUE(shared["added"].is_null());
}

}  // namespace
}  // namespace vorlyn::admin
