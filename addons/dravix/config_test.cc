#include "addons/dravix/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/work_dir.h"

namespace vorlyn::dravix {
namespace {

TEST(LoadDravixConfig, ValuesDefaultsAndBadValues) {
  testing::WorkDir dir;
  const DravixConfig d;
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
       {"zen.test", "dbl.test", "127.0.0.1:5353", 750, 10, 100, {}},
       {}},
      {"resolver without port gets 53",
       "[DNSBL]\nResolver=10.1.2.3\n",
       {d.ip_zone, d.domain_zone, "10.1.2.3:53", 2000, 60, 3600, {}},
       {}},
      {"empty values keep defaults", "[DNSBL]\nIPZone=\nResolver=\nTimeoutMs=\n", d, {}},
      {"bad zone",
       "[DNSBL]\nIPZone=zen test\n",
       d,
       {"vorlyn.ini [DNSBL] IPZone=\"zen test\" is not a DNS zone name; using zen.spamhaus.org"}},
      {"resolver host name",
       "[DNSBL]\nResolver=dns.example:53\n",
       d,
       {"vorlyn.ini [DNSBL] Resolver=\"dns.example:53\" is not an IPv4 address with an optional "
        ":port; using the system's resolvers"}},
      {"resolver port out of range",
       "[DNSBL]\nResolver=127.0.0.1:65536\n",
       d,
       {"vorlyn.ini [DNSBL] Resolver=\"127.0.0.1:65536\" is not an IPv4 address with an "
        "optional :port; using the system's resolvers"}},
      {"resolver empty port",
       "[DNSBL]\nResolver=127.0.0.1:\n",
       d,
       {"vorlyn.ini [DNSBL] Resolver=\"127.0.0.1:\" is not an IPv4 address with an optional "
        ":port; using the system's resolvers"}},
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
       {d.ip_zone, d.domain_zone, "", 2000, 30, 30, {}},
       {}},
      {"minimum set above maximum",
       "[DNSBL]\nCacheMinSeconds=500\nCacheMaxSeconds=100\n",
       {d.ip_zone, d.domain_zone, "", 2000, 100, 100, {}},
       {"vorlyn.ini [DNSBL] CacheMinSeconds=500 is above CacheMaxSeconds=100; using 100 for "
        "both"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    dir.Write("vorlyn.ini", c.ini);
    const DravixConfig got =
        LoadDravixConfig("vorlyn.ini", [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(got.ip_zone, c.want.ip_zone) << c.name;
    EXPECT_EQ(got.domain_zone, c.want.domain_zone) << c.name;
    EXPECT_EQ(got.resolver, c.want.resolver) << c.name;
    EXPECT_EQ(got.timeout_ms, c.want.timeout_ms) << c.name;
    EXPECT_EQ(got.cache_min_seconds, c.want.cache_min_seconds) << c.name;
    EXPECT_EQ(got.cache_max_seconds, c.want.cache_max_seconds) << c.name;
    EXPECT_EQ(log, c.want_log) << c.name;
  }
}

TEST(LoadDravixConfig, MissingFileGivesDefaults) {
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
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace vorlyn::dravix
