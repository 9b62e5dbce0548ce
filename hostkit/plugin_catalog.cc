/*
 * Tells a SettingsCatalog which sections and keys to know in vorlyn.ini, MERCURY.INI and
 * daemon.ini, and how to check values in the first two. For the plug-in's own file the checks run
 * the settings readers, discard the settings and pass on only the complaints. Two of those readers
 * report through a callback, so small adapters reshape their lines before they join the problem
 * list.
 */
#include "hostkit/plugin_catalog.h"

#include "addons/dravix/config.h"
#include "addons/orvik/verify_settings.h"
#include "platform/files.h"
#include "settings/own_settings_table.h"
#include "settings/rules.h"
#include "sharing/sharing_settings.h"
#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::hostkit {
namespace {

constexpr const char* kOwnFile = "vorlyn.ini";
constexpr const char* kHostIni = "MERCURY.INI";

// The host INI's values the plug-in reads: its log level, and the compliance exception file,
// which must be readable when it is named.
void CheckHostIni(const support::IniList& ini, std::vector<std::string>* problems) {
  const std::string level = support::ReadIniValue("MERCURY", "LogLevel", ini);
  int32_t value = 0;
  // A blank LogLevel passes without a complaint; only a non-blank text that does not parse as a
  // number is reported.
  if (!support::TrimStr(level).empty() &&
      !support::ParseSettingInt(std::string_view(level), &value)) {
    problems->push_back("[MERCURY] LogLevel: \"" + level + "\" is not a number");
  }
  const std::string exceptions = support::ReadIniValue("MercuryS", "Compliance_Exceptions", ini);
  std::string contents;
  // Reads the whole file just to learn whether it can be read, then drops the contents; an empty
  // name means there is no file to check.
  if (!exceptions.empty() && !platform::ReadWholeFile(exceptions, &contents)) {
    problems->push_back("[MercuryS] Compliance_Exceptions: the file \"" + exceptions +
                        "\" cannot be read");
  }
}

}  // namespace

void AddPluginSettings(SettingsCatalog* catalog) {
  catalog->AddFile(kOwnFile, '=', false);
  catalog->AddKeys(settings::OwnSettingKeys());
  catalog->AddValueCheck(kOwnFile, &settings::CheckOwnSettings);
  catalog->AddValueCheck(kOwnFile, [](const support::IniList& ini, std::vector<std::string>* out) {
    settings::ParseRuleSettings(ini, out);
  });

  // The [DNSBL] keys, and the keys of every [List:<name>] section (the family List:*).
  std::vector<support::SettingKey> dnsbl_keys;
  std::vector<std::string> list_keys;
  for (const support::SettingKey& k : dravix::DravixSettingKeys()) {
    // These entries carry a pattern, not a real section name, so only the key is kept; the family
    // registration below supplies the prefix.
    if (k.section == "List:*") {
      list_keys.emplace_back(k.key);
    } else {
      dnsbl_keys.push_back(k);
    }
  }
  catalog->AddKeys(dnsbl_keys);
  catalog->AddSectionFamily(kOwnFile, "List:", "DNS list", list_keys);
  catalog->AddValueCheck(kOwnFile, [](const support::IniList& ini, std::vector<std::string>* out) {
    dravix::ReadDravixConfig(ini, [out](std::string_view line) {
      // The reader's lines name the file already.
      const std::string_view prefix = "vorlyn.ini ";
      // substr stops at the end of a line shorter than the prefix, which then simply does not
      // match. The literal repeats kOwnFile's name, so the two must change together.
      if (line.substr(0, prefix.size()) == prefix) line.remove_prefix(prefix.size());
      out->emplace_back(line);
    });
  });

  catalog->AddKeys(orvik::VerifySettingKeys());
  catalog->AddValueCheck(kOwnFile, [](const support::IniList& ini, std::vector<std::string>* out) {
    orvik::LoadVerifySettings(ini, "localhost", out);
  });

  catalog->AddKeys(sharing::SharingSettingKeys());
  catalog->AddValueCheck(kOwnFile, [](const support::IniList& ini, std::vector<std::string>* out) {
    sharing::ReadSharingSettings(ini, [out](bool refused, std::string line) {
      // Lines that report no refusal are not problems and are dropped. A refused "Vorlyn: bad
      // value" becomes "[Sharing] bad value"; 8 is the length of the removed prefix.
      if (!refused) return;
      std::string_view text = line;
      if (text.substr(0, 8) == "Vorlyn: ") text.remove_prefix(8);
      std::string entry = "[Sharing] ";
      entry.append(text.data(), text.size());
      out->push_back(std::move(entry));
    });
  });

  // The host INI: the mail server's own file, of which the plug-in and the hosts read these.
  catalog->AddFile(kHostIni, ':', false);
  catalog->AddSection(kHostIni, "DOMAINS", {});
  catalog->AddSection(kHostIni, "PRIMARY SERVERS", {});
  // CheckHostIni reads these two keys by name, so a key added there belongs in these lists too.
  catalog->AddSection(kHostIni, "MercuryS", {"Compliance_Exceptions"});
  catalog->AddSection(kHostIni, "MERCURY", {"LogLevel"});
  catalog->AddValueCheck(kHostIni, &CheckHostIni);

  catalog->AddFile("daemon.ini", '=', false);
  catalog->AddSection("daemon.ini", "Daemons", {});
}

}  // namespace vorlyn::hostkit
