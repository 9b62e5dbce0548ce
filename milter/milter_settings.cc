/*
 * Turns the [Milter] section of an ini file into a MilterSettings, starting from the struct's
 * defaults and replacing a field when its key holds a usable value. Three keys have parsers of
 * their own; the rest are table rows pairing a key with a member pointer. Loading and the key
 * listing walk the same tables, so a new row is both read and listed. Rejected values become lines
 * for the caller and loading goes on.
 */
#include "milter/milter_settings.h"

#include <algorithm>
#include <charconv>

#include "platform/profile.h"

namespace vorlyn::milter {
namespace {

constexpr const char* kSection = "Milter";
// The keys read outside the tables below, each with a parser of its own.
constexpr const char* kListenKey = "Listen";
constexpr const char* kAdminListenKey = "AdminListen";
constexpr const char* kSocketModeKey = "SocketMode";

std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The whole text must be a decimal number: "300" passes, "300s" and "+5" do not. When "300s"
// fails, 300 may already be stored, so check the result before using the value.
bool ParseInt(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

struct IntKey {
  const char* key;
  int64_t MilterSettings::*field;
  int64_t min;
  int64_t max;
};

// Limits are inclusive. MaxConnections starts at 1 although the field's default is 0: leaving the
// key out keeps that 0, while writing 0 is reported.
const IntKey kIntKeys[] = {
    {"BlacklistTTL", &MilterSettings::blacklist_ttl, 1, 7 * 86400},
    {"Timeout", &MilterSettings::timeout, 1, 86400},
    {"Backlog", &MilterSettings::backlog, 1, 65535},
    {"MaxConnections", &MilterSettings::max_connections, 1, 100000},
    {"StatsInterval", &MilterSettings::stats_interval, 1, 3600},
    {"HistorySize", &MilterSettings::history_size, 0, 1000000},
};

struct TextKey {
  const char* key;
  std::string MilterSettings::*field;
};

const TextKey kTextKeys[] = {
    {"Exempt", &MilterSettings::exempt},
    {"SocketGroup", &MilterSettings::socket_group},
    {"LogFile", &MilterSettings::log_file},
    {"SessionLogFile", &MilterSettings::session_log_file},
    {"StatsFile", &MilterSettings::stats_file},
    {"PortsFile", &MilterSettings::ports_file},
    {"AdminTokenFile", &MilterSettings::admin_token_file},
    {"AdminPortsFile", &MilterSettings::admin_ports_file},
};

struct FlagKey {
  const char* key;
  bool MilterSettings::*field;
};

const FlagKey kFlagKeys[] = {
    {"Observe", &MilterSettings::observe},
    {"LogToStderr", &MilterSettings::log_to_stderr},
};

}  // namespace

// The lower bound leaves room for one connection even when none fits: 0 gives 1, 400 gives 400,
// 5000 gives 1000.
int64_t DefaultMaxConnections(int64_t connections_that_fit) {
  return std::clamp<int64_t>(connections_that_fit, 1, kMaxConnectionsCap);
}

// Splits at the first colon, so those in an IPv6 host survive: "inet6:8891@::1" gives port 8891
// and host ::1. *out is written only on success.
bool ParseListenTarget(const std::string& text, ListenTarget* out) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  ListenTarget target;
  target.kind = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  if (target.kind == "unix" || target.kind == "local") {
    target.kind = "unix";
    if (rest.empty()) return false;
    target.path = rest;
  } else if (target.kind == "inet" || target.kind == "inet6") {
    const size_t at = rest.find('@');
    int64_t port = -1;
    // The npos test comes first because the later ones use the position. "8891@" fails the last
    // test for its empty host; port 0 passes.
    if (at == std::string::npos || !ParseInt(std::string_view(rest).substr(0, at), &port) ||
        port < 0 || port > 65535 || at + 1 >= rest.size()) {
      return false;
    }
    target.port = static_cast<int>(port);
    target.host = rest.substr(at + 1);
  } else {
    return false;
  }
  *out = target;
  return true;
}

MilterSettings LoadMilterSettings(const std::string& path, std::vector<std::string>* problems) {
  MilterSettings s;
  auto read = [&](const char* key) {
    // A missing key, an empty value and one of blanks all give an empty string, which the code
    // below treats as not set.
    return Trim(platform::ReadProfileString(path, kSection, key, "", 4096));
  };
  auto problem = [&](const std::string& text) {
    if (problems) problems->push_back(text);
  };
  if (std::string listen = read(kListenKey); !listen.empty()) {
    ListenTarget target;
    if (ParseListenTarget(listen, &target)) {
      // The text is kept as written, a "local:" prefix included; the parsed target serves only as
      // a check here.
      s.listen = listen;
    } else {
      problem("Listen: \"" + listen + "\" is not unix:PATH, inet:PORT@HOST or inet6:PORT@HOST");
    }
  }
  if (std::string admin = read(kAdminListenKey); !admin.empty()) {
    std::string why;
    if (!hostkit::ParseAdminListen(admin, &s.admin_listen, &why)) problem(why);
  }
  if (std::string mode = read(kSocketModeKey); !mode.empty()) {
    int64_t value = -1;
    // Base 8 makes "660" and "0660" the same mode, 432 in decimal; "0680" stops at the 8 and is
    // refused.
    auto [end, ec] = std::from_chars(mode.data(), mode.data() + mode.size(), value, 8);
    if (ec == std::errc() && end == mode.data() + mode.size() && value >= 0 && value <= 0777) {
      s.socket_mode = static_cast<int>(value);
    } else {
      problem("SocketMode: \"" + mode + "\" is not an octal mode from 0 to 0777");
    }
  }
  for (const IntKey& k : kIntKeys) {
    const std::string text = read(k.key);
    if (text.empty()) continue;
    int64_t value = 0;
    if (ParseInt(text, &value) && value >= k.min && value <= k.max) {
      s.*k.field = value;
    } else {
      problem(std::string(k.key) + ": \"" + text + "\" is not a number from " +
              std::to_string(k.min) + " to " + std::to_string(k.max));
    }
  }
  for (const TextKey& k : kTextKeys) {
    if (std::string text = read(k.key); !text.empty()) s.*k.field = text;
  }
  for (const FlagKey& k : kFlagKeys) {
    const std::string text = read(k.key);
    if (text.empty()) continue;
    if (text == "0" || text == "1") {
      s.*k.field = text == "1";
    } else {
      problem(std::string(k.key) + ": \"" + text + "\" is not 0 or 1");
    }
  }
  return s;
}

std::vector<support::SettingKey> MilterSettingKeys() {
  std::vector<support::SettingKey> keys;
  // These three are in no table, so another key with its own parser has to be added here by hand.
  for (const char* key : {kListenKey, kAdminListenKey, kSocketModeKey}) {
    keys.push_back({"milter.ini", kSection, key});
  }
  for (const IntKey& k : kIntKeys) keys.push_back({"milter.ini", kSection, k.key});
  for (const TextKey& k : kTextKeys) keys.push_back({"milter.ini", kSection, k.key});
  for (const FlagKey& k : kFlagKeys) keys.push_back({"milter.ini", kSection, k.key});
  return keys;
}

}  // namespace vorlyn::milter
