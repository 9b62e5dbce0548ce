#include "addons/dravix/config.h"

#include <array>
#include <optional>
#include <string_view>

#include "addons/dravix/query_name.h"
#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::dravix {
namespace {

constexpr std::string_view kSection = "DNSBL";
constexpr const char* kResolverKey = "Resolver";
constexpr int32_t kDefaultDnsPort = 53;

struct IntSetting {
  const char* key;
  int32_t DravixConfig::*field;
  int32_t min;
  int32_t max;
};

constexpr IntSetting kIntSettings[] = {
    {"TimeoutMs", &DravixConfig::timeout_ms, 1, 60000},
    {"CacheMinSeconds", &DravixConfig::cache_min_seconds, 0, 604800},
    {"CacheMaxSeconds", &DravixConfig::cache_max_seconds, 1, 604800},
};

struct ZoneSetting {
  const char* key;
  std::string DravixConfig::*field;
};

constexpr ZoneSetting kZoneSettings[] = {
    {"IPZone", &DravixConfig::ip_zone},
    {"DomainZone", &DravixConfig::domain_zone},
};

void LogBad(const LogSink& log, std::string_view key, std::string_view value, std::string_view why,
            std::string_view kept) {
  log("vorlyn.ini [DNSBL] " + std::string(key) + "=\"" + std::string(value) + "\" " +
      std::string(why) + "; using " + std::string(kept));
}

// "a.b.c.d" or "a.b.c.d:port" with a port from 1 to 65535, as "a.b.c.d:port".
std::optional<std::string> ParseResolver(std::string_view text) {
  std::string_view address = text;
  int32_t port = kDefaultDnsPort;
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    address = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
  }
  std::array<uint8_t, 4> octets;
  if (!ParseDottedQuad(address, &octets)) return std::nullopt;
  return std::string(address) + ":" + std::to_string(port);
}

}  // namespace

DravixConfig ReadDravixConfig(const support::IniList& ini, const LogSink& log) {
  DravixConfig config;
  for (const ZoneSetting& s : kZoneSettings) {
    const std::string value = support::TrimStr(support::ReadIniValue(kSection, s.key, ini));
    if (value.empty()) continue;
    if (std::optional<std::string> zone = NormalizeHostName(value)) {
      config.*s.field = std::move(*zone);
    } else {
      LogBad(log, s.key, value, "is not a DNS zone name", config.*s.field);
    }
  }

  const std::string resolver = support::TrimStr(support::ReadIniValue(kSection, kResolverKey, ini));
  if (!resolver.empty()) {
    if (std::optional<std::string> parsed = ParseResolver(resolver)) {
      config.resolver = std::move(*parsed);
    } else {
      LogBad(log, kResolverKey, resolver, "is not an IPv4 address with an optional :port",
             "the system's resolvers");
    }
  }

  for (const IntSetting& s : kIntSettings) {
    const std::string value = support::TrimStr(support::ReadIniValue(kSection, s.key, ini));
    if (value.empty()) continue;
    int32_t number = 0;
    if (support::ParseSettingInt(std::string_view(value), &number) && number >= s.min &&
        number <= s.max) {
      config.*s.field = number;
    } else {
      LogBad(log, s.key, value,
             "is not a whole number from " + std::to_string(s.min) + " to " + std::to_string(s.max),
             std::to_string(config.*s.field));
    }
  }

  // A maximum below the default minimum lowers the minimum with it; a minimum that the file
  // sets above the maximum is an error.
  if (config.cache_min_seconds > config.cache_max_seconds) {
    if (!support::TrimStr(support::ReadIniValue(kSection, "CacheMinSeconds", ini)).empty()) {
      log("vorlyn.ini [DNSBL] CacheMinSeconds=" + std::to_string(config.cache_min_seconds) +
          " is above CacheMaxSeconds=" + std::to_string(config.cache_max_seconds) + "; using " +
          std::to_string(config.cache_max_seconds) + " for both");
    }
    config.cache_min_seconds = config.cache_max_seconds;
  }
  return config;
}

std::vector<support::SettingKey> DravixSettingKeys() {
  std::vector<support::SettingKey> keys;
  for (const ZoneSetting& s : kZoneSettings) keys.push_back({"vorlyn.ini", kSection, s.key});
  keys.push_back({"vorlyn.ini", kSection, kResolverKey});
  for (const IntSetting& s : kIntSettings) keys.push_back({"vorlyn.ini", kSection, s.key});
  return keys;
}

DravixConfig LoadDravixConfig(const std::string& file_name, const LogSink& log) {
  support::IniList ini;
  support::LoadIniFile(file_name, ini, '=');
  return ReadDravixConfig(ini, log);
}

}  // namespace vorlyn::dravix
