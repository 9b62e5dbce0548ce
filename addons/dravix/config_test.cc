/*
 * Writes small INI files, loads them through LoadDravixConfig and compares the fields and the
 * complete log with what is expected. A table covers good values, bad ones that must leave the
 * defaults, and the interplay of the key with the zones and of the two cache bounds. Separate
 * tests cover the masking of the key and a missing file.
 */
#include "addons/dravix/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/work_dir.h"

namespace vorlyn::dravix {
namespace {

TEST(LoadDravixConfig, ValuesDefaultsAndBadValues) {
  testing::WorkDir dir;
  // The struct's own defaults, expected whole wherever a bad value must change nothing, and field
  // by field where only some settings differ.
  const DravixConfig d;
  // want is filled by position, so its values follow the field order of DravixConfig: zones,
  // resolver, time-out, cache bounds, key, lists, probe minutes. A field added in the middle there
  // shifts the rows here.
  struct Case {
    const char* name;
    std::string ini;
    DravixConfig want;
    std::vector<std::string> want_log;
  } cases[] = {
      {"no section: defaults", "[Blacklist]\nTTL=5\n", d, {}},
      {"every key",
       "[DNSBL]\nIPZone=ZEN.Test.\nDomainZone=dbl.test\nResolver=127.0.0.1:5353\n"
       "TimeoutMs=750\nCacheMinSeconds=10\nCacheMaxSeconds=100\n",
       {"zen.test", "dbl.test", "127.0.0.1:5353", 750, 10, 100, {}, {}, 10},
       {}},
      {"resolver without port gets 53",
       "[DNSBL]\nResolver=10.1.2.3\n",
       {d.ip_zone, d.domain_zone, "10.1.2.3:53", 2000, 60, 3600, {}, {}, 10},
       {}},
      {"resolver list, IPv6 too",
       "[DNSBL]\nResolver=127.0.0.1:5353, [::1]:53,2001:db8::53 , [::1]\n",
       {d.ip_zone, d.domain_zone, "127.0.0.1:5353,[::1]:53,[2001:db8::53]:53,[::1]:53", 2000, 60,
        3600, {}, {}, 10},
       {}},
      {"registered-user key gives the zones",
       "[DNSBL]\nDQSKey=AbC123\n",
       {"abc123.zen.dq.spamhaus.net", "abc123.dbl.dq.spamhaus.net", "", 2000, 60, 3600, "AbC123",
        {}, 10},
       {}},
      {"registered-user key beside a zone set explicitly",
       "[DNSBL]\nDQSKey=abc\nIPZone=zen.test\n",
       {"zen.test", "abc.dbl.dq.spamhaus.net", "", 2000, 60, 3600, "abc", {}, 10},
       {}},
      {"bad key is not echoed",
       "[DNSBL]\nDQSKey=s3cr3t-value\n",
       d,
       {"vorlyn.ini [DNSBL] DQSKey is not 1 to 63 letters and digits; using the public zones"}},
      {"resolver list with an empty piece",
       "[DNSBL]\nResolver=127.0.0.1,,[::1]\n",
       d,
       {"vorlyn.ini [DNSBL] Resolver=\"127.0.0.1,,[::1]\" is not a list of IPv4 or IPv6 "
        "addresses with optional ports (at most 8); using the system's resolvers"}},
      {"empty values keep defaults", "[DNSBL]\nIPZone=\nResolver=\nTimeoutMs=\n", d, {}},
      {"bad zone",
       "[DNSBL]\nIPZone=zen test\n",
       d,
       {"vorlyn.ini [DNSBL] IPZone=\"zen test\" is not a DNS zone name; using zen.spamhaus.org"}},
      {"resolver host name",
       "[DNSBL]\nResolver=dns.example:53\n",
       d,
       {"vorlyn.ini [DNSBL] Resolver=\"dns.example:53\" is not a list of IPv4 or IPv6 "
        "addresses with optional ports (at most 8); using the system's resolvers"}},
      {"resolver port out of range",
       "[DNSBL]\nResolver=127.0.0.1:65536\n",
       d,
       {"vorlyn.ini [DNSBL] Resolver=\"127.0.0.1:65536\" is not a list of IPv4 or IPv6 "
        "addresses with optional ports (at most 8); using the system's resolvers"}},
      {"resolver empty port",
       "[DNSBL]\nResolver=127.0.0.1:\n",
       d,
       {"vorlyn.ini [DNSBL] Resolver=\"127.0.0.1:\" is not a list of IPv4 or IPv6 "
        "addresses with optional ports (at most 8); using the system's resolvers"}},
      {"time-out not a number",
       "[DNSBL]\nTimeoutMs=2s\n",
       d,
       {"vorlyn.ini [DNSBL] TimeoutMs=\"2s\" is not a whole number from 1 to 60000; using 2000"}},
      {"time-out zero",
       "[DNSBL]\nTimeoutMs=0\n",
       d,
       {"vorlyn.ini [DNSBL] TimeoutMs=\"0\" is not a whole number from 1 to 60000; using 2000"}},
      {"negative minimum",
       "[DNSBL]\nCacheMinSeconds=-1\n",
       d,
       {"vorlyn.ini [DNSBL] CacheMinSeconds=\"-1\" is not a whole number from 0 to 604800; "
        "using 60"}},
      {"maximum below the default minimum lowers it",
       "[DNSBL]\nCacheMaxSeconds=30\n",
       {d.ip_zone, d.domain_zone, "", 2000, 30, 30, {}, {}, 10},
       {}},
      {"minimum set above maximum",
       "[DNSBL]\nCacheMinSeconds=500\nCacheMaxSeconds=100\n",
       {d.ip_zone, d.domain_zone, "", 2000, 100, 100, {}, {}, 10},
       {"vorlyn.ini [DNSBL] CacheMinSeconds=500 is above CacheMaxSeconds=100; using 100 for "
        "both"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    // All cases share one file name, so each must write its text before the load that follows.
    dir.Write("vorlyn.ini", c.ini);
    // The sink copies each line, because the view it gets may point into a temporary string that
    // is gone after the call.
    const DravixConfig got =
        LoadDravixConfig("vorlyn.ini", [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(got.ip_zone, c.want.ip_zone) << c.name;
    EXPECT_EQ(got.domain_zone, c.want.domain_zone) << c.name;
    // Compared in normalized form: "2001:db8::53" must come back as "[2001:db8::53]:53", with the
    // blanks around the commas gone.
    EXPECT_EQ(got.resolver, c.want.resolver) << c.name;
    // Keeps the letters as written, "AbC123", although the zones derived from it are in lower
    // case.
    EXPECT_EQ(got.dqs_key, c.want.dqs_key) << c.name;
    EXPECT_EQ(got.timeout_ms, c.want.timeout_ms) << c.name;
    // A maximum of 30 pulls the default minimum of 60 down to 30 in silence, while a written 500
    // above 100 becomes 100 and is logged.
    EXPECT_EQ(got.cache_min_seconds, c.want.cache_min_seconds) << c.name;
    EXPECT_EQ(got.cache_max_seconds, c.want.cache_max_seconds) << c.name;
    // The whole list is compared, so an unexpected extra line fails a case just as a missing one
    // does.
    EXPECT_EQ(log, c.want_log) << c.name;
  }
}

TEST(HideKey, EveryCaseOfTheKeyIsHidden) {
  // The key is given in a third mix of cases, which matches neither spelling exactly; all three
  // occurrences must go, and the text between them must survive unchanged.
  EXPECT_EQ(HideKey("lookup of 2.0.0.127.abc1.zen.dq.spamhaus.net failed; ABC1 and Abc1", "aBc1"),
            "lookup of 2.0.0.127.<DQS key>.zen.dq.spamhaus.net failed; <DQS key> and <DQS key>");
  EXPECT_EQ(HideKey("nothing to hide", ""), "nothing to hide");
}

TEST(LoadDravixConfig, MissingFileGivesDefaults) {
  // Nothing is written to the directory, so the load finds no file there.
  testing::WorkDir dir;
  std::vector<std::string> log;
  const DravixConfig got =
      LoadDravixConfig("vorlyn.ini", [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(got.ip_zone, "zen.spamhaus.org");
  EXPECT_EQ(got.domain_zone, "dbl.spamhaus.org");
  EXPECT_EQ(got.resolver, "");
  EXPECT_EQ(got.timeout_ms, 2000);
  EXPECT_EQ(got.cache_min_seconds, 60);
  EXPECT_EQ(got.cache_max_seconds, 3600);
  // A missing file is an ordinary set-up and must not log a complaint.
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace vorlyn::dravix
