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
#include <vector>

#include "support/ini.h"
#include "support/setting_key.h"

namespace vorlyn::sharing {

struct SharingSettings {
  std::string redis;          // "host:port", "[ipv6]:port" or "/path/to/socket"
  std::string prefix = "vorlyn:";
  std::string password_file;  // empty: no password
  std::string secret_file;    // the site's sharing secret; required
  std::string user;           // Redis's ACL user; empty: the default user
  int32_t timeout_ms = 1000;
  int32_t queue = 100000;
};

// The settings, or nullopt when Redis is not set, or set without Secret_File (sharing off, said
// in a log line). Every value that is read is logged, accepted or refused (a refused value
// keeps its default); the password and secret files' names are logged, never their contents,
// and a password written into the Redis value is masked.
std::optional<SharingSettings> ReadSharingSettings(
    const support::IniList& ini, const std::function<void(bool refused, std::string)>& log);

// The text with the password of a "scheme://user:password@host" form masked ("****").
std::string MaskedServer(std::string_view text);

// The keys ReadSharingSettings reads.
std::vector<support::SettingKey> SharingSettingKeys();

}  // namespace vorlyn::sharing

#endif  // VORLYN_SHARING_SHARING_SETTINGS_H_
