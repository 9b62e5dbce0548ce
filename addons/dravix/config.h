// The add-on's settings: "vorlyn.ini" in the current directory, section DNSBL, keys IPZone,
// DomainZone, DQSKey, Resolver, TimeoutMs, CacheMinSeconds, CacheMaxSeconds and ProbeMinutes,
// and the site's lists (list_config.h). Read once; the result
// is a plain value that the library then only reads.
#ifndef VORLYN_ADDONS_DRAVIX_CONFIG_H_
#define VORLYN_ADDONS_DRAVIX_CONFIG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "addons/dravix/list_config.h"
#include "addons/dravix/log_sink.h"
#include "support/ini.h"
#include "support/setting_key.h"

namespace vorlyn::dravix {

struct DravixConfig {
  std::string ip_zone = "zen.spamhaus.org";
  std::string domain_zone = "dbl.spamhaus.org";
  // Servers tried in turn, "a.b.c.d:port,[v6]:port"; empty: the system's resolvers.
  std::string resolver;
  int32_t timeout_ms = 2000;
  int32_t cache_min_seconds = 60;
  int32_t cache_max_seconds = 3600;
  // The registered-user key (DQSKey); a secret that no log line, reply or page may show.
  std::string dqs_key;
  // The "[List:<name>]" sections that could be used.
  std::vector<DnsList> lists;
  // How often each zone's test entries are asked (0: never; the zones are then always used).
  int32_t probe_minutes = 10;
};

// The settings of section DNSBL in an INI list. An absent or empty key keeps its default; a
// bad value logs one line that names the key, the value and the default kept.
DravixConfig ReadDravixConfig(const support::IniList& ini, const LogSink& log);

// text with every occurrence of key (in any case) replaced by "<DQS key>"; text when key is
// empty.
std::string HideKey(std::string_view text, const std::string& key);

// The keys ReadDravixConfig reads.
std::vector<support::SettingKey> DravixSettingKeys();

// ReadDravixConfig over the file (a missing file gives the defaults).
DravixConfig LoadDravixConfig(const std::string& file_name, const LogSink& log);

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_CONFIG_H_
