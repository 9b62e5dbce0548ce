/*
 * Keeps one parsed copy of MERCURY.INI for the process, with each function taking the same mutex.
 * Reads before LoadHostIni or after FreeHostIni give empty text.
 */
#include "support/host_ini.h"

#include <mutex>

#include "support/ini.h"

namespace vorlyn::support {
namespace {

std::mutex g_mu;
IniList g_host_ini;  // Guarded by g_mu.

}  // namespace

void LoadHostIni() {
  std::lock_guard<std::mutex> lock(g_mu);
  // LoadIniFile appends, so without this a second load would list every entry twice.
  FreeIniList(g_host_ini);
  LoadIniFile("MERCURY.INI", g_host_ini, ':');
}

std::string ReadHostIni(std::string_view section, std::string_view key) {
  std::lock_guard<std::mutex> lock(g_mu);
  return ReadIniValue(section, key, g_host_ini);
}

std::string ReadHostSection(std::string_view section, bool with_values) {
  std::lock_guard<std::mutex> lock(g_mu);
  return ReadSectionText(section, g_host_ini, with_values);
}

void FreeHostIni() {
  std::lock_guard<std::mutex> lock(g_mu);
  FreeIniList(g_host_ini);
}

}  // namespace vorlyn::support
