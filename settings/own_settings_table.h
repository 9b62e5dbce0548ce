// The numeric keys of "vorlyn.ini" that the plug-in reads itself, as one table: where each
// lives, its range, its default and the log line that names an accepted value. The plug-in
// reads its settings through this table, and the hosts' configuration check lists its keys
// and checks its values from it, so that a key added here is known to both.
#ifndef VORLYN_SETTINGS_OWN_SETTINGS_TABLE_H_
#define VORLYN_SETTINGS_OWN_SETTINGS_TABLE_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/ini.h"
#include "support/setting_key.h"

namespace vorlyn::settings {

enum class OwnSetting {
  kBlacklistTtl,
  kWatchlistCount,
  kWatchlistMinutes,
  kIPv6Prefix,
  kCalloutsPerMinute,
  kSubjectWatchEntries,
  kLearnedMax,
  kLearnedDays,
  kLearnNetworks,
};

struct OwnSettingKey {
  OwnSetting id;
  const char* section;
  const char* key;
  bool needs_quorrel;  // read only when the tracker is present
  // The value must lie in [min, max], so that its product in milliseconds fits the 32 bits it
  // is computed in.
  int32_t min;
  int32_t max;
  int32_t default_value;
  const char* accepted_prefix;
  const char* accepted_suffix;
};

std::span<const OwnSettingKey> OwnSettingTable();

// The zone name keys of section DNSBL.
std::span<const char* const> DnsblZoneKeys();
// The keys of section Score: Refuse, then Allow.
std::span<const char* const> ListScoreKeys();

// Every key the plug-in reads of "vorlyn.ini" (declared in settings/settings.h too): the table's
// and the zone names.
std::vector<support::SettingKey> OwnSettingKeys();

// The values of the table's keys in ini that the plug-in would refuse, each named with its
// range ("[Blacklist] TTL: \"abc\" is not a number from 0 to 1193").
void CheckOwnSettings(const support::IniList& ini, std::vector<std::string>* problems);

}  // namespace vorlyn::settings

#endif  // VORLYN_SETTINGS_OWN_SETTINGS_TABLE_H_
