/*
 * Builds a DravixConfig by starting from the struct's defaults and replacing a field only once its
 * text has passed a check, so a bad value costs a log line and nothing more. The key is read first
 * because it derives both zones, which explicit zone settings then overwrite. The integers follow,
 * and the cache bounds are reconciled once both are known. Small tables pair key names with member
 * pointers and serve the reader as well as the list of known keys.
 */
#include "addons/dravix/config.h"

#include <array>
#include <optional>
#include <string_view>

#include "addons/dravix/query_name.h"
#include "support/ip_address.h"
#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::dravix {
namespace {

constexpr std::string_view kSection = "DNSBL";
constexpr const char* kResolverKey = "Resolver";
constexpr const char* kDqsKeyKey = "DQSKey";
constexpr int32_t kDefaultDnsPort = 53;
// Counted as each server parses, so a ninth valid server voids the whole list.
constexpr size_t kMaxResolvers = 8;

// One integer key, the field it fills and the inclusive bounds its value must meet.
struct IntSetting {
  const char* key;
  int32_t DravixConfig::*field;
  int32_t min;
  int32_t max;
};

// Read from top to bottom, so log lines for several bad values come out in this order.
constexpr IntSetting kIntSettings[] = {
    {"TimeoutMs", &DravixConfig::timeout_ms, 1, 60000},
    {"CacheMinSeconds", &DravixConfig::cache_min_seconds, 0, 604800},
    {"CacheMaxSeconds", &DravixConfig::cache_max_seconds, 1, 604800},
    {"ProbeMinutes", &DravixConfig::probe_minutes, 0, 1440},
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

// A port from 1 to 65535.
bool ParsePort(std::string_view text, int32_t* port) {
  // At most five digits keep n below 100000, so the sum can't overflow. *port is written on
  // success only.
  if (text.empty() || text.size() > 5) return false;
  int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return false;
  *port = n;
  return true;
}

// "[address]:port".
std::string BracketedServer(std::string_view address, int32_t port) {
  std::string out(1, '[');
  out.append(address);
  out += "]:";
  out += std::to_string(port);
  return out;
}

// One server: "a.b.c.d", "a.b.c.d:port", "[v6]:port", "[v6]" or a bare IPv6 address; in the
// form the resolver takes ("a.b.c.d:port", "[v6]:port").
std::optional<std::string> ParseServer(std::string_view text) {
  int32_t port = kDefaultDnsPort;
  support::IPv6Bytes v6;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view address = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    // After the bracket there may be nothing, or a colon and a port; "[::1]53" and "[::1]:" are
    // refused.
    if (!rest.empty() && (rest.front() != ':' || !ParsePort(rest.substr(1), &port))) {
      return std::nullopt;
    }
    if (!support::ParseIPv6(address, &v6)) return std::nullopt;
    return BracketedServer(address, port);
  }
  // An IPv6 address has at least two colons ("::"), an IPv4 server at most one. With no colon at
  // all, both searches give npos and compare equal.
  if (text.find(':') != text.rfind(':')) {  // a bare IPv6 address
    if (!support::ParseIPv6(text, &v6)) return std::nullopt;
    return BracketedServer(text, port);
  }
  std::string_view address = text;
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    address = text.substr(0, colon);
    if (!ParsePort(text.substr(colon + 1), &port)) return std::nullopt;
  }
  // The octets only prove that the text is an IPv4 address; a host name such as "dns.example" is
  // refused here.
  std::array<uint8_t, 4> octets;
  if (!ParseDottedQuad(address, &octets)) return std::nullopt;
  return std::string(address) + ":" + std::to_string(port);
}

// Servers separated by commas (and blanks), tried in turn, as "s1,s2".
std::optional<std::string> ParseResolver(std::string_view text) {
  std::string out;
  size_t count = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string piece = support::TrimStr(text.substr(start, comma - start));
    if (piece.empty()) return std::nullopt;
    std::optional<std::string> server = ParseServer(piece);
    if (!server || ++count > kMaxResolvers) return std::nullopt;
    if (!out.empty()) out += ',';
    out += *server;
    start = comma + 1;
  }
  return out;
}

// A registered-user key: 1 to 63 letters and digits (one DNS label).
bool IsDqsKey(std::string_view key) {
  if (key.empty() || key.size() > 63) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

DravixConfig ReadDravixConfig(const support::IniList& ini, const LogSink& log) {
  DravixConfig config;
  // With a registered-user key the zones are the key's, unless the file names them.
  const std::string key = support::TrimStr(support::ReadIniValue(kSection, kDqsKeyKey, ini));
  if (!key.empty()) {
    if (IsDqsKey(key)) {
      // The key keeps the case of the file while the zones use lower case: "AbC123" gives
      // "abc123.zen.dq.spamhaus.net".
      config.dqs_key = key;
      config.ip_zone = support::LowerAscii(key) + ".zen.dq.spamhaus.net";
      config.domain_zone = support::LowerAscii(key) + ".dbl.dq.spamhaus.net";
    } else {
      // The value is a secret: never written out.
      log("vorlyn.ini [DNSBL] DQSKey is not 1 to 63 letters and digits; using the public zones");
    }
  }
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
      LogBad(log, kResolverKey, resolver,
             "is not a list of IPv4 or IPv6 addresses with optional ports (at most 8)",
             "the system's resolvers");
    }
  }

  for (const IntSetting& s : kIntSettings) {
    const std::string value = support::TrimStr(support::ReadIniValue(kSection, s.key, ini));
    if (value.empty()) continue;
    int32_t number = 0;
    // Parsing is tested first, since number means nothing until it succeeds. Text like "2s" and a
    // number out of bounds share one message.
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
    // The file is asked again because config can't tell a default 60 from a written one.
    // CacheMaxSeconds=30 alone lowers the minimum without a log line.
    if (!support::TrimStr(support::ReadIniValue(kSection, "CacheMinSeconds", ini)).empty()) {
      log("vorlyn.ini [DNSBL] CacheMinSeconds=" + std::to_string(config.cache_min_seconds) +
          " is above CacheMaxSeconds=" + std::to_string(config.cache_max_seconds) + "; using " +
          std::to_string(config.cache_max_seconds) + " for both");
    }
    // Runs whether or not a line was logged, so the result never has a minimum above its maximum.
    config.cache_min_seconds = config.cache_max_seconds;
  }
  config.lists = ReadDnsLists(ini, log);
  return config;
}

std::string HideKey(std::string_view text, const std::string& key) {
  // An empty key would match at every position without moving pos, and the loop below would not
  // end.
  if (key.empty()) return std::string(text);
  const std::string lower_key = support::LowerAscii(key);
  // Positions found in the lower-case copy are used to cut text itself, which works because
  // lowering ASCII letters keeps the length.
  const std::string lower_text = support::LowerAscii(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t hit = lower_text.find(lower_key, pos);
    if (hit == std::string::npos) break;
    out.append(text.substr(pos, hit - pos));
    out += "<DQS key>";
    pos = hit + lower_key.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Built from the tables the reader walks; Resolver and DQSKey have no row there and are added by
// hand.
std::vector<support::SettingKey> DravixSettingKeys() {
  std::vector<support::SettingKey> keys;
  for (const ZoneSetting& s : kZoneSettings) keys.push_back({"vorlyn.ini", kSection, s.key});
  keys.push_back({"vorlyn.ini", kSection, kResolverKey});
  keys.push_back({"vorlyn.ini", kSection, kDqsKeyKey});
  for (const IntSetting& s : kIntSettings) keys.push_back({"vorlyn.ini", kSection, s.key});
  // Every [List:<name>] section: the family List:*.
  for (const char* key : ListSectionKeys()) keys.push_back({"vorlyn.ini", "List:*", key});
  return keys;
}

DravixConfig LoadDravixConfig(const std::string& file_name, const LogSink& log) {
  support::IniList ini;
  support::LoadIniFile(file_name, ini, '=');
  // With no file, ini stays empty, and each absent key leaves its default in place.
  return ReadDravixConfig(ini, log);
}

}  // namespace vorlyn::dravix
