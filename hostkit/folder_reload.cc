/*
 * Reloads a working folder and logs which start-only keys differ from the snapshot the constructor
 * took. ReadStartOnly builds both the snapshot and the later reading, so the two maps share one
 * key form and can be compared entry by entry. Run does the whole reload and turns a
 * std::exception into a log line. The snapshot is not renewed, so a changed key is logged again at
 * each later reload that is applied.
 */
#include "hostkit/folder_reload.h"

#include <strings.h>
#include <time.h>

#include <exception>

#include "addons/dravix/config.h"
#include "addons/orvik/verify_settings.h"
#include "sharing/sharing_settings.h"
#include "support/ini.h"

namespace vorlyn::hostkit {
namespace {

// The sizes are compared first because strcasecmp stops at a NUL byte.
bool Same(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

std::vector<StartOnlyKeys> AddonStartOnlyKeys() {
  std::vector<support::SettingKey> dnsbl;
  for (const support::SettingKey& k : dravix::DravixSettingKeys()) {
    if (k.section == "DNSBL") dnsbl.push_back(k);
  }
  // The empty key list for "Sharing" makes ReadStartOnly take every key of that section.
  return {{"vorlyn.ini", '=', "DNSBL", KeyNames(dnsbl)},
          {"vorlyn.ini", '=', "Verify", KeyNames(orvik::VerifySettingKeys())},
          {"vorlyn.ini", '=', "Sharing", {}}};
}

std::string ReloadingNotice() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying, so a narrow time_t cannot overflow: 12 s and 345,678,901 ns give
  // 12,345,678.
  const unsigned long long usec =
      static_cast<unsigned long long>(now.tv_sec) * 1000000ull +
      static_cast<unsigned long long>(now.tv_nsec) / 1000ull;
  return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec);
}

FolderReload::FolderReload(const SettingsCatalog& catalog, std::vector<StartOnlyKeys> start_only,
                           Hooks hooks)
    : catalog_(catalog), start_only_(std::move(start_only)), hooks_(std::move(hooks)) {
  // Must follow the initialisers, since ReadStartOnly walks start_only_.
  at_start_ = ReadStartOnly();
}

// "file [section] key" (upper-cased) to value, for every start-only key present.
std::map<std::string, std::string> FolderReload::ReadStartOnly() const {
  std::map<std::string, std::string> values;
  for (const StartOnlyKeys& s : start_only_) {
    support::IniList ini;
    support::LoadIniFile(s.file, ini, s.separator);
    for (const support::IniEntry& e : ini) {
      if (!Same(e.Section, s.section)) continue;
      bool wanted = s.keys.empty();
      for (const std::string& k : s.keys) {
        // A trailing '*' matches by prefix: "Host*" takes "host" and "HOST2", as only the first 4
        // characters are compared.
        if (Same(k, e.Key) ||
            (!k.empty() && k.back() == '*' && e.Key.size() >= k.size() - 1 &&
             strncasecmp(e.Key.c_str(), k.c_str(), k.size() - 1) == 0)) {
          wanted = true;
        }
      }
      if (!wanted) continue;
      // The upper-cased key keeps a mere change of case from looking like a removal and an
      // addition. For a repeated key, emplace keeps the first value.
      values.emplace(s.file + " [" + s.section + "] " + Upper(e.Key), e.Value);
    }
  }
  return values;
}

bool FolderReload::Run() {
  const std::string& program = hooks_.program;
  if (hooks_.notify) hooks_.notify(ReloadingNotice());
  bool applied = false;
  try {
    hooks_.log(false, program + ": reloading the settings");
    const CheckReport report = catalog_.Check();
    if (!report.clean()) {
      for (const std::string& p : report.problems) hooks_.log(true, program + ": " + p);
      hooks_.log(true, program + ": reload refused: " + std::to_string(report.problems.size()) +
                           " problem(s) in the working folder; the running settings stay");
    } else {
      hooks_.reload_daemons();
      const std::map<std::string, std::string> now = ReadStartOnly();
      // This pass finds new and changed keys; the next one finds those that are gone.
      for (const auto& [key, value] : now) {
        auto it = at_start_.find(key);
        if (it == at_start_.end() || it->second != value) {
          hooks_.log(false, program + ": " + key + " changed; it takes effect at the next start");
        }
      }
      for (const auto& [key, value] : at_start_) {
        if (now.count(key) == 0) {
          hooks_.log(false, program + ": " + key + " removed; it takes effect at the next start");
        }
      }
      hooks_.log(false, program + ": settings reloaded");
      applied = true;
    }
  } catch (const std::exception& e) {
    hooks_.log(true, program + ": reload failed: " + e.what() + "; the running settings stay");
  }
  // Also reached after a refusal or a caught exception: systemd regards the service as reloading
  // until READY=1 arrives.
  if (hooks_.notify) hooks_.notify("READY=1");
  return applied;
}

}  // namespace vorlyn::hostkit
