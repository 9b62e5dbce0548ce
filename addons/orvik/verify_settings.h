// The settings of orvik.so, read once from the [Verify] section of "vorlyn.ini": the primary
// server's SMTP port, the time-out, our greeting name, the cache lifetimes and per-server
// address overrides. A VerifySettings is a plain value; once built it is only read.
#ifndef VORLYN_ADDONS_ORVIK_VERIFY_SETTINGS_H_
#define VORLYN_ADDONS_ORVIK_VERIFY_SETTINGS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ini.h"
#include "support/setting_key.h"

namespace vorlyn::orvik {

// Where to reach one primary server instead of resolving its name.
struct ServerOverride {
  std::string host;              // an address or a host name, without brackets
  std::optional<uint16_t> port;  // the Port setting when absent
};

struct VerifySettings {
  uint16_t port = 25;
  // Applied to the connection and to each reply.
  std::chrono::milliseconds timeout{10000};
  std::string helo_name;
  // Lifetimes of cached verdicts: "0" lives accept_seconds, "1" and "7" (no answer about the
  // address, a temporary refusal) unclear_seconds, every other verdict reject_seconds.
  uint32_t cache_accept_seconds = 24 * 60 * 60;
  uint32_t cache_reject_seconds = 30 * 60;
  uint32_t cache_unclear_seconds = 60;
  // Keyed by the server name upper-cased (ASCII).
  std::map<std::string, ServerOverride> servers;
};

// The settings from the [Verify] entries of ini; helo_default is our name when HeloName is
// absent or refused. Each refused value keeps its default and adds one line to *problems.
VerifySettings LoadVerifySettings(const support::IniList& ini, std::string_view helo_default,
                                  std::vector<std::string>* problems);

// The override for a server name (compared without regard to ASCII case), or null.
const ServerOverride* FindServerOverride(const VerifySettings& settings, std::string_view name);

// The keys LoadVerifySettings reads ("Server.*": the Server.NAME family).
std::vector<support::SettingKey> VerifySettingKeys();

}  // namespace vorlyn::orvik

#endif  // VORLYN_ADDONS_ORVIK_VERIFY_SETTINGS_H_
