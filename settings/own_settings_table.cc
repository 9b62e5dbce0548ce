/*
 * Keeps the numeric settings in one constexpr array that LoadOwnSettings reads through
 * OwnSettingTable and the configuration check walks here, so both apply the same ranges. The zone
 * and score names are handed out as spans as well, and their loaders depend on the order of the
 * items. OwnSettingKeys joins all of these with the rule keys. The arrays have static storage, so
 * the spans stay valid while the library is loaded.
 */
#include "settings/own_settings_table.h"

#include <climits>

#include "settings/rules.h"
#include "settings/settings.h"
#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::settings {
namespace {

// The upper bounds keep the products in milliseconds within 32 bits: 1193 hours are 4,294,800,000
// ms, just under 2^32, while 1194 hours would wrap.
constexpr OwnSettingKey kOwnSettings[] = {
    {OwnSetting::kBlacklistTtl, "Blacklist", "TTL", true, 0, 1193, 3,
     "Vorlyn: Blacklist TTL set to ", " hours"},
    {OwnSetting::kWatchlistCount, "Blacklist", "Watchlist_Count", false, 0, INT32_MAX, 5,
     "Vorlyn: Count limit for IP watchlist set to ", ""},
    {OwnSetting::kWatchlistMinutes, "Blacklist", "Watchlist_Minutes", false, 0, 35791, 2,
     "Vorlyn: Time limit for IP watchlist set to ", " minutes"},
    {OwnSetting::kIPv6Prefix, "Blacklist", "IPv6_Prefix", false, 16, 128, 64,
     "Vorlyn: IPv6 clients are blacklisted and watched by their /", " network"},
    {OwnSetting::kCalloutsPerMinute, "Verify", "CalloutsPerMinute", false, 0, 10000, 30,
     "Vorlyn: Primary server callouts limited to ", " a minute per client network (0: no limit)"},
    {OwnSetting::kSubjectWatchEntries, "Subjects", "Watch_Entries", false, 1, 10000000, 50000,
     "Vorlyn: Subject watch list limit set to ", " entries"},
    {OwnSetting::kLearnedMax, "Subjects", "Learned_Max", false, 0, 1000000, 10000,
     "Vorlyn: Learned subject signature limit set to ", " signatures"},
    {OwnSetting::kLearnedDays, "Subjects", "Learned_Days", false, 0, 3650, 7,
     "Vorlyn: Learned subject signatures expire after ", " days (0: never)"},
    {OwnSetting::kLearnNetworks, "Subjects", "Learn_Networks", false, 1, kMaxLearnNetworks, 1,
     "Vorlyn: A subject is learned once it came from ", " client networks"},
};

// LoadZoneNames pairs these with its fields by position, so a new order here would store one
// zone's name in another zone's field.
constexpr const char* kZoneKeys[] = {"SBL", "XBL", "PBL", "DBL"};
// LoadListScore takes index 0 as the refusing score and index 1 as the allowing one.
constexpr const char* kScoreKeys[] = {"Refuse", "Allow"};

}  // namespace

std::span<const OwnSettingKey> OwnSettingTable() { return kOwnSettings; }

std::span<const char* const> DnsblZoneKeys() { return kZoneKeys; }

std::span<const char* const> ListScoreKeys() { return kScoreKeys; }

std::vector<support::SettingKey> OwnSettingKeys() {
  std::vector<support::SettingKey> keys;
  for (const OwnSettingKey& k : kOwnSettings) keys.push_back({"vorlyn.ini", k.section, k.key});
  for (const char* key : kZoneKeys) keys.push_back({"vorlyn.ini", "DNSBL", key});
  for (const char* key : ListScoreKeys()) keys.push_back({"vorlyn.ini", "Score", key});
  for (const RuleKey& rule : RuleSettingKeys()) {
    keys.push_back({"vorlyn.ini", rule.section, rule.key});
  }
  return keys;
}

void CheckOwnSettings(const support::IniList& ini, std::vector<std::string>* problems) {
  for (const OwnSettingKey& k : kOwnSettings) {
    const std::string text = support::ReadIniValue(k.section, k.key, ini);
    // An absent or blank key is not a problem to report, as the setting then has its default.
    if (support::TrimStr(text).empty()) continue;
    int32_t value = 0;
    if (!support::ParseSettingInt(std::string_view(text), &value) || value < k.min ||
        value > k.max) {
      problems->push_back(std::string("[") + k.section + "] " + k.key + ": \"" + text +
                          "\" is not a number from " + std::to_string(k.min) + " to " +
                          std::to_string(k.max));
    }
  }
}

}  // namespace vorlyn::settings
