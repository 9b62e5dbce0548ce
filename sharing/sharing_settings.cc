#include "sharing/sharing_settings.h"

#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::sharing {
namespace {

constexpr std::string_view kSection = "Sharing";
constexpr const char* kRedisKey = "Redis";
constexpr const char* kPrefixKey = "Prefix";
constexpr const char* kPasswordFileKey = "Password_File";
constexpr const char* kSecretFileKey = "Secret_File";
constexpr const char* kUserKey = "User";

const struct {
  const char* key;
  int32_t SharingSettings::*field;
  int32_t min;
  int32_t max;
  const char* unit;
} kNumberKeys[] = {{"Timeout", &SharingSettings::timeout_ms, 10, 60000, " ms"},
                   {"Queue", &SharingSettings::queue, 100, 10000000, " additions"}};

// Letters, digits and ":_.-": a prefix that reads plainly in Redis's key listings and
// carries no glob character into the scans.
bool IsPrefix(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ':' || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Refuses blanks and control characters only; the form of the address is not examined.
bool IsServer(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The cast lets bytes from 0x80 up pass: as a signed char, 0xC3 is -61 and would count as a
    // control character.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string MaskedServer(std::string_view text) {
  if (text.empty() || text.front() == '/') return std::string(text);
  const size_t scheme = text.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  const std::string_view user = text.substr(start, at - start);
  const size_t colon = user.find(':');
  return std::string(text.substr(0, start)) +
         (colon == std::string_view::npos ? std::string("****")
                                          : std::string(user.substr(0, colon)) + ":****") +
         std::string(text.substr(at));
}

std::optional<SharingSettings> ReadSharingSettings(
    const support::IniList& ini, const std::function<void(bool refused, std::string)>& log) {
  const std::string redis = support::TrimStr(support::ReadIniValue(kSection, kRedisKey, ini));
  if (redis.empty()) return std::nullopt;
  // A password does not belong in the value (it would be logged and readable in the file):
  // such a value is refused, and shown masked.
  const bool has_password = MaskedServer(redis) != redis;
  if (!IsServer(redis) || has_password) {
    log(true, "Vorlyn: Sharing Redis value \"" + MaskedServer(redis) + "\" refused" +
                  (has_password ? " (the password goes in Password_File)" : "") +
                  ", sharing stays off");
    return std::nullopt;
  }
  SharingSettings s;
  s.redis = redis;

  const std::string prefix = support::TrimStr(support::ReadIniValue(kSection, kPrefixKey, ini));
  if (!prefix.empty()) {
    if (IsPrefix(prefix)) {
      s.prefix = prefix;
    } else {
      log(true, "Vorlyn: Sharing Prefix value \"" + prefix +
                    "\" refused (1 to 64 letters, digits and \":_.-\"), using " + s.prefix);
    }
  }
  for (const auto& n : kNumberKeys) {
    const std::string text = support::ReadIniValue(kSection, n.key, ini);
    if (support::TrimStr(text).empty()) continue;
    int32_t value = 0;
    if (!support::ParseSettingInt(std::string_view(text), &value) || value < n.min ||
        value > n.max) {
      log(true, std::string("Vorlyn: Sharing ") + n.key + " value " + text +
                    " refused, allowed range is " + std::to_string(n.min) + " to " +
                    std::to_string(n.max) + ", using " + std::to_string(s.*n.field));
      continue;
    }
    s.*n.field = value;
  }
  s.password_file = support::TrimStr(support::ReadIniValue(kSection, kPasswordFileKey, ini));
  s.secret_file = support::TrimStr(support::ReadIniValue(kSection, kSecretFileKey, ini));
  const std::string user = support::TrimStr(support::ReadIniValue(kSection, kUserKey, ini));
  if (!user.empty()) {
    if (IsServer(user) && user.size() <= 64) {
      s.user = user;
    } else {
      log(true, "Vorlyn: Sharing User value \"" + user +
                    "\" refused (1 to 64 characters, no blanks), using the default user");
    }
  }
  if (s.secret_file.empty()) {
    // Anyone who can write to Redis could otherwise blacklist any client at every host.
    log(true, "Vorlyn: Sharing through Redis at " + s.redis +
                  " stays off: [Sharing] sets no Secret_File (the site's secret that signs "
                  "every shared addition)");
    return std::nullopt;
  }
  log(false, "Vorlyn: Sharing lists through Redis at " + s.redis + ", prefix " + s.prefix +
                 ", time-out " + std::to_string(s.timeout_ms) + " ms, queue " +
                 std::to_string(s.queue) +
                 (s.user.empty() ? std::string() : ", user " + s.user) +
                 (s.password_file.empty() ? std::string(", no password")
                                          : ", password from " + s.password_file) +
                 ", additions signed with the secret in " + s.secret_file);
  return s;
}

std::vector<support::SettingKey> SharingSettingKeys() {
  std::vector<support::SettingKey> keys = {{"vorlyn.ini", kSection, kRedisKey},
                                           {"vorlyn.ini", kSection, kPrefixKey}};
  for (const auto& n : kNumberKeys) keys.push_back({"vorlyn.ini", kSection, n.key});
  for (const char* key : {kPasswordFileKey, kSecretFileKey, kUserKey}) {
    keys.push_back({"vorlyn.ini", kSection, key});
  }
  return keys;
}

}  // namespace vorlyn::sharing
