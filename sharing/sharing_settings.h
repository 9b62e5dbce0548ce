// Section [Sharing] of "vorlyn.ini": where the hosts of a site share their short-term memory
// (a Redis server), under which key prefix, with which time-out, queue bound and password
// file. Off unless Redis is set. Pure function of its arguments; safe from any thread.
#ifndef VORLYN_SHARING_SHARING_SETTINGS_H_
#define VORLYN_SHARING_SHARING_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/ini.h"

namespace vorlyn::sharing {

struct SharingSettings {
  std::string redis;          // "host:port", "[ipv6]:port" or "/path/to/socket"
  std::string prefix = "vorlyn:";
  std::string password_file;  // empty: no password
  int32_t timeout_ms = 1000;
  int32_t queue = 100000;
};

// The settings, or nullopt when Redis is not set (sharing off). Every value that is read is
// logged, accepted or refused (a refused value keeps its default); the password file's name
// is logged, never its contents.
std::optional<SharingSettings> ReadSharingSettings(
    const support::IniList& ini, const std::function<void(bool refused, std::string)>& log);

}  // namespace vorlyn::sharing

#endif  // VORLYN_SHARING_SHARING_SETTINGS_H_
