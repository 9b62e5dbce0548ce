/*
 * Turns the [Verify] entries of an ini list into a VerifySettings and looks up per-server
 * overrides in it. Loading starts from the defaults, then takes the numeric settings through one
 * table, then the greeting name, and last the Server.NAME entries. A refused value is left out and
 * adds a line to the caller's problem list, so one bad entry does not stop the rest. Override
 * names are upper-cased both when stored and when looked up, and the two must stay in step.
 */
#include "addons/orvik/verify_settings.h"

#include "addons/orvik/address_text.h"
#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::orvik {
namespace {

constexpr const char* kSection = "Verify";
constexpr std::string_view kServerPrefix = "SERVER.";
constexpr const char* kHeloKey = "HeloName";

// One numeric setting: its key, the allowed range and where an accepted value goes.
struct NumericSetting {
  const char* key;
  int32_t min;
  int32_t max;
  // Follows the maximum directly in the problem text, hence the leading blank: 600 and " seconds"
  // read "1 to 600 seconds".
  const char* unit;
  void (*apply)(VerifySettings&, int32_t);
};

// The loader and VerifySettingKeys both walk this table, so a new row is read and listed at once.
// No minimum is below 0, which keeps the casts to unsigned types from wrapping.
const NumericSetting kNumericSettings[] = {
    {"Port", 1, 65535, "", [](VerifySettings& s, int32_t v) { s.port = static_cast<uint16_t>(v); }},
    {"TimeoutSeconds", 1, 600, " seconds",
     [](VerifySettings& s, int32_t v) { s.timeout = std::chrono::seconds(v); }},
    {"CacheAcceptSeconds", 0, 30 * 24 * 60 * 60, " seconds",
     [](VerifySettings& s, int32_t v) { s.cache_accept_seconds = static_cast<uint32_t>(v); }},
    {"CacheRejectSeconds", 0, 30 * 24 * 60 * 60, " seconds",
     [](VerifySettings& s, int32_t v) { s.cache_reject_seconds = static_cast<uint32_t>(v); }},
    {"CacheUnclearSeconds", 0, 24 * 60 * 60, " seconds",
     [](VerifySettings& s, int32_t v) { s.cache_unclear_seconds = static_cast<uint32_t>(v); }},
};

bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiUpper(a) == AsciiUpper(b);
}

std::string Setting(const char* key) { return std::string("[") + kSection + "] " + key; }

// "host", "host:port" or "[address]:port"; false when the text is none of these.
bool ParseOverride(std::string_view text, ServerOverride* out) {
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:2526" close is 4, so host is the 3 characters "::1" and rest is ":2526".
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // The last colon splits host from port, so an IPv6 address needs the bracket form: a bare
    // "::1" would split into ":" and "1".
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (!IsSafeToken(host) || host.find_first_of("[]") != std::string_view::npos) return false;
  // Written before the port is checked, so after a false return *out may already hold a host and
  // must be discarded.
  out->host = std::string(host);
  out->port.reset();
  if (!port.empty()) {
    int32_t value = 0;
    if (!support::ParseSettingInt(port, &value) || value < 1 || value > 65535) return false;
    out->port = static_cast<uint16_t>(value);
  }
  return true;
}

}  // namespace

VerifySettings LoadVerifySettings(const support::IniList& ini, std::string_view helo_default,
                                  std::vector<std::string>* problems) {
  VerifySettings settings;
  settings.helo_name = std::string(helo_default);

  for (const NumericSetting& setting : kNumericSettings) {
    const std::string text = support::ReadIniValue(kSection, setting.key, ini);
    // An empty value counts as not set: the default stays and no problem is reported.
    if (text.empty()) continue;
    int32_t value = 0;
    // The range must be checked before apply casts the value: 70000 cast to uint16_t would become
    // 4464.
    if (!support::ParseSettingInt(std::string_view(text), &value) || value < setting.min ||
        value > setting.max) {
      problems->push_back(Setting(setting.key) + " value \"" + text + "\" refused: allowed is " +
                          std::to_string(setting.min) + " to " + std::to_string(setting.max) +
                          setting.unit + "; using the default");
      continue;
    }
    setting.apply(settings, value);
  }

  const std::string helo = support::ReadIniValue(kSection, kHeloKey, ini);
  if (!helo.empty()) {
    if (IsSafeToken(helo) && helo.size() <= 255) {
      settings.helo_name = helo;
    } else {
      problems->push_back(Setting(kHeloKey) + " value \"" + support::SingleLine(helo) +
                          "\" refused: a name without blanks or control characters; using \"" +
                          settings.helo_name + "\"");
    }
  }

  for (const support::IniEntry& entry : ini) {
    if (!SameAscii(entry.Section, kSection)) continue;
    // The size test drops a bare "Server.", which names no server. Such keys are skipped without a
    // problem line.
    if (entry.Key.size() <= kServerPrefix.size() ||
        !SameAscii(std::string_view(entry.Key).substr(0, kServerPrefix.size()), kServerPrefix)) {
      continue;
    }
    const std::string name = AsciiUpper(std::string_view(entry.Key).substr(kServerPrefix.size()));
    ServerOverride target;
    // A refused entry stores nothing, so a later valid entry for the same name is still taken.
    if (!ParseOverride(entry.Value, &target)) {
      problems->push_back(Setting(entry.Key.c_str()) + " value \"" +
                          support::SingleLine(entry.Value) +
                          "\" refused: expected address:port; the name is resolved instead");
      continue;
    }
    settings.servers.emplace(name, std::move(target));  // the first entry for a name wins
  }
  return settings;
}

std::vector<support::SettingKey> VerifySettingKeys() {
  std::vector<support::SettingKey> keys;
  for (const NumericSetting& setting : kNumericSettings) {
    keys.push_back({"vorlyn.ini", kSection, setting.key});
  }
  keys.push_back({"vorlyn.ini", kSection, kHeloKey});
  keys.push_back({"vorlyn.ini", kSection, "Server.*"});
  return keys;
}

// The result points into settings.servers, so it is good only while settings lives and keeps that
// entry.
const ServerOverride* FindServerOverride(const VerifySettings& settings, std::string_view name) {
  auto it = settings.servers.find(AsciiUpper(name));
  return it == settings.servers.end() ? nullptr : &it->second;
}

}  // namespace vorlyn::orvik
