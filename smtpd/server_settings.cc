/*
 * Turns the [Server] section of the settings file into a ServerSettings and back into commented
 * text. Three tables tie each key to a struct field through a member pointer; LoadServerSettings,
 * ServerSettingKeys and SettingsFileText walk the same tables, so a new row takes effect in all
 * three. Loading starts from DefaultSettings() and overwrites only what the file sets. Listen,
 * AdminListen and SessionLog have code of their own in each of these functions.
 */
#include "smtpd/server_settings.h"

#include <charconv>
#include <functional>


#include "platform/profile.h"

namespace vorlyn::smtpd {
namespace {

// SettingsFileText() spells the section and the three keys below out in its literals, so a change
// of name has to be made there too.
constexpr const char* kSection = "Server";
// The keys read outside the tables below, each with a parser of its own.
constexpr const char* kListenKey = "Listen";
constexpr const char* kAdminListenKey = "AdminListen";
constexpr const char* kSessionLogKey = "SessionLog";

// Strips blanks and tabs at both ends. A value of nothing else becomes empty, which the loader
// takes as not set.
std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The whole text has to be a decimal number that fits: "10k" fails because parsing stops at the k,
// "+5" because from_chars takes no plus sign, and a number beyond 64 bits fails with an error
// code. *value may have changed even when the result is false ("10k" leaves 10), so callers use it
// only on success.
bool ParseInt(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// One whole-number setting. min and max both belong to the allowed range; comment is the line
// SettingsFileText() writes above the key.
struct IntKey {
  const char* key;
  int64_t ServerSettings::*field;
  int64_t min;
  int64_t max;
  const char* comment;
};

// The order of the rows is the order of the keys in the written file. Limits are in the unit the
// comment names: 7 * 86400 is 604800 seconds, a week, and 1LL << 30 is 1073741824 bytes. A minimum
// of 0 admits the value that several rows describe as no limit or none.
const IntKey kIntKeys[] = {
    {"MaxSessions", &ServerSettings::max_sessions, 1, 10000,
     "sessions at once; more connections get 421"},
    {"MaxRecipients", &ServerSettings::max_recipients, 1, 100000, "recipients per message"},
    {"MaxMessageSize", &ServerSettings::max_message_size, 1024, 1LL << 30, "bytes"},
    {"CommandTimeout", &ServerSettings::command_timeout, 1, 3600,
     "seconds to wait for a command (RFC 5321: at least 300)"},
    {"DataTimeout", &ServerSettings::data_timeout, 1, 3600,
     "seconds to wait for more message data"},
    {"ShutdownTimeout", &ServerSettings::shutdown_timeout, 0, 3600,
     "seconds running sessions get to finish at shutdown"},
    {"BlacklistTTL", &ServerSettings::blacklist_ttl, 1, 7 * 86400,
     "seconds a client stays on the server's short-term blacklist"},
    {"MaxErrors", &ServerSettings::max_errors, 1, 1000, "bad commands before the session ends"},
    {"MaxAuthFailures", &ServerSettings::max_auth_failures, 1, 100,
     "failed AUTH attempts before the session ends"},
    {"MaxClientSessions", &ServerSettings::max_client_sessions, 0, 10000,
     "sessions at once from one client address (an IPv6 /64); 0: no limit"},
    {"MaxClientConnectRate", &ServerSettings::max_client_connect_rate, 0, 1000000,
     "connections per minute from one client address; 0: no limit"},
    {"MaxClientAuthFailures", &ServerSettings::max_client_auth_failures, 0, 100000,
     "failed AUTH attempts from one client address, over all its sessions, before AUTH is "
     "refused for ClientAuthBlockTime; 0: no limit"},
    {"ClientAuthBlockTime", &ServerSettings::client_auth_block_time, 1, 7 * 86400,
     "seconds AUTH stays refused, and the window the failures are counted in"},
    {"ClientNetworkFactor", &ServerSettings::client_network_factor, 0, 1000,
     "an IPv6 client's /48 as a whole gets this many times each of the three limits above; "
     "0: only the /64 counts"},
    {"MaxRefusedRecipients", &ServerSettings::max_refused_recipients, 0, 100000,
     "refused recipients per session before 421 and close; 0: no limit"},
    {"HistorySize", &ServerSettings::history_size, 0, 1000000,
     "decisions (refusals, drops, observed verdicts, tags) the admin page lists, kept in "
     "decisions.log; 0: none kept"},
    {"ErrorDelay", &ServerSettings::error_delay, 0, 60000,
     "milliseconds more before each error reply from the third error of a session on; 0: none"},
    {"MaxErrorDelay", &ServerSettings::max_error_delay, 0, 300000,
     "the longest delay before an error reply, milliseconds"},
    {"StatsInterval", &ServerSettings::stats_interval, 1, 3600,
     "seconds between rewrites of the statistics file"},
};

// One text setting. The loader checks nothing about its content; it only skips an empty value, so
// a key left blank keeps the default.
struct TextKey {
  const char* key;
  std::string ServerSettings::*field;
  const char* comment;
};

const TextKey kTextKeys[] = {
    {"HostName", &ServerSettings::host_name, "the name in the banner and Received lines"},
    {"Exempt", &ServerSettings::exempt, "client ranges exempt from filtering, e.g. 10.0.0.0/8"},
    {"UsersFile", &ServerSettings::users_file, "address:crypt-hash lines"},
    {"MailFolder", &ServerSettings::mail_folder,
     "Maildirs: <folder>/<domain>/<user>, and <folder>/outbound"},
    {"LogFile", &ServerSettings::log_file, "the server log"},
    {"SessionLogFile", &ServerSettings::session_log_file, "session log when SessionLog=single"},
    {"SessionLogFolder", &ServerSettings::session_log_folder,
     "session logs when SessionLog=per-session"},
    {"StatsFile", &ServerSettings::stats_file, "statistics, rewritten while running"},
    {"PortsFile", &ServerSettings::ports_file, "the addresses listened on, once bound"},
    {"AdminTokenFile", &ServerSettings::admin_token_file,
     "the admin page's secret, made at each start (readable by the owner only)"},
    {"AdminPortsFile", &ServerSettings::admin_ports_file,
     "the admin page's address, once bound"},
};

// One on/off setting, written and read as 1 or 0.
struct FlagKey {
  const char* key;
  bool ServerSettings::*field;
  const char* comment;
};

const FlagKey kFlagKeys[] = {
    {"LogToStderr", &ServerSettings::log_to_stderr, "1: the server log goes to standard error too"},
    {"LimitsSkipExempt", &ServerSettings::limits_skip_exempt,
     "1: clients in Exempt skip the per-client limits"},
    {"LimitsSkipAuthenticated", &ServerSettings::limits_skip_authenticated,
     "1: an authenticated session skips the refused-recipient limit and the error delay"},
    {"Observe", &ServerSettings::observe,
     "1: every refusal of the plug-in is carried out as continue, logged with its reply in the "
     "session log and counted; tag headers are still added"},
};


}  // namespace

// The values used for keys the file leaves out. Fields not named here, such as exempt and
// admin_listen, keep what ServerSettings itself gives them. The loader does not range-check these
// values, so a changed default has to be kept within its row's min and max by hand.
ServerSettings DefaultSettings() {
  ServerSettings s;
  // A loopback address, so until Listen is set only clients on the same machine can connect.
  s.listen = {{"127.0.0.1", 2525}};
  s.host_name = "localhost";
  s.max_sessions = 100;
  s.max_recipients = 100;
  // 10485760 bytes.
  s.max_message_size = 10 * 1024 * 1024;
  s.command_timeout = 300;
  s.data_timeout = 300;
  s.shutdown_timeout = 30;
  s.blacklist_ttl = 1800;
  s.max_errors = 10;
  s.max_auth_failures = 3;
  s.max_client_sessions = 10;
  s.max_client_connect_rate = 60;
  s.max_client_auth_failures = 10;
  s.client_auth_block_time = 900;
  s.client_network_factor = 4;
  s.max_refused_recipients = 20;
  s.history_size = 10000;
  // Milliseconds, like max_error_delay below; the time-outs above are in seconds.
  s.error_delay = 1000;
  s.max_error_delay = 10000;
  s.limits_skip_exempt = true;
  s.limits_skip_authenticated = true;
  s.observe = false;
  s.users_file = "users";
  s.mail_folder = "mail";
  s.log_file = "smtpd.log";
  s.log_to_stderr = true;
  s.session_log_per_session = false;
  s.session_log_file = "sessions.log";
  s.session_log_folder = "sessions";
  s.stats_file = "smtpd.stats";
  s.stats_interval = 5;
  s.ports_file = "smtpd.ports";
  s.admin_token_file = "admin-token";
  s.admin_ports_file = "admin.ports";
  return s;
}

// Never gives up on a bad value: it adds a line to problems and goes on, so one call reports the
// bad keys together and still returns usable settings. problems may be null, in which case the
// messages are dropped.
ServerSettings LoadServerSettings(const std::string& path, std::vector<std::string>* problems) {
  ServerSettings s = DefaultSettings();
  auto read = [&](const char* key) {
    return Trim(platform::ReadProfileString(path, kSection, key, "", 4096));
  };
  auto problem = [&](const std::string& text) {
    if (problems) problems->push_back(text);
  };
  // An empty value is skipped before the parser sees it, so a missing key is no problem and the
  // default address stays.
  if (std::string listen = read(kListenKey); !listen.empty() && !ParseListen(listen, &s.listen)) {
    problem("Listen: \"" + listen + "\" is not a list of address:port");
  }
  if (std::string admin = read(kAdminListenKey); !admin.empty()) {
    std::string why;
    if (!hostkit::ParseAdminListen(admin, &s.admin_listen, &why)) problem(why);
  }
  for (const IntKey& key : kIntKeys) {
    const std::string text = read(key.key);
    if (text.empty()) continue;
    int64_t value = 0;
    // The range is looked at only after a successful parse. With MaxSessions=20000 the value
    // parses but exceeds 10000, so the problem reads: MaxSessions: "20000" is not a number from 1
    // to 10000, and max_sessions stays at 100.
    if (!ParseInt(text, &value) || value < key.min || value > key.max) {
      problem(std::string(key.key) + ": \"" + text + "\" is not a number from " +
              std::to_string(key.min) + " to " + std::to_string(key.max));
      continue;
    }
    s.*key.field = value;
  }
  for (const TextKey& key : kTextKeys) {
    std::string text = read(key.key);
    if (!text.empty()) s.*key.field = std::move(text);
  }
  if (std::string mode = read(kSessionLogKey); !mode.empty()) {
    // Compared exactly, case included; another spelling is reported and the default mode stays.
    if (mode == "single" || mode == "per-session") {
      s.session_log_per_session = mode == "per-session";
    } else {
      problem("SessionLog: \"" + mode + "\" is neither single nor per-session");
    }
  }
  for (const FlagKey& key : kFlagKeys) {
    const std::string flag = read(key.key);
    if (flag.empty()) continue;
    // Only these two digits count: "yes" or "true" is reported and leaves the flag as it was.
    if (flag == "0" || flag == "1") {
      s.*key.field = flag == "1";
    } else {
      problem(std::string(key.key) + ": \"" + flag + "\" is neither 0 nor 1");
    }
  }
  return s;
}

std::vector<support::SettingKey> ServerSettingKeys() {
  std::vector<support::SettingKey> keys;
  // These keys are in no table, so a further key with its own parser has to be added here by hand.
  for (const char* key : {kListenKey, kAdminListenKey, kSessionLogKey}) {
    keys.push_back({"smtpd.ini", kSection, key});
  }
  for (const IntKey& key : kIntKeys) keys.push_back({"smtpd.ini", kSection, key.key});
  for (const TextKey& key : kTextKeys) keys.push_back({"smtpd.ini", kSection, key.key});
  for (const FlagKey& key : kFlagKeys) keys.push_back({"smtpd.ini", kSection, key.key});
  return keys;
}

// Writes each key with its explanation as a ";" line above it, in the form LoadServerSettings()
// reads. An empty text setting comes out as "Exempt=", which loads as not set.
std::string SettingsFileText(const ServerSettings& s) {
  std::string text = "; vorlyn-smtpd settings\n[Server]\n; address:port list; port 0 takes a free port\nListen=";
  for (size_t i = 0; i < s.listen.size(); ++i) {
    const hostkit::ListenAddress& a = s.listen[i];
    if (i) text += ", ";
    text += (a.address.find(':') != std::string::npos ? "[" + a.address + "]" : a.address) + ":" +
            std::to_string(a.port);
  }
  text += "\n";
  text += "; the admin page (loopback address:port, port 0 takes a free port; off: none)\nAdminListen=";
  // An unset admin address is written as "off" rather than left blank, so the file shows the
  // choice.
  if (s.admin_listen) {
    const hostkit::ListenAddress& a = *s.admin_listen;
    text += (a.address.find(':') != std::string::npos ? "[" + a.address + "]" : a.address) + ":" +
            std::to_string(a.port);
  } else {
    text += "off";
  }
  text += "\n";
  for (const TextKey& key : kTextKeys) {
    text += std::string("; ") + key.comment + "\n" + key.key + "=" + s.*key.field + "\n";
  }
  for (const IntKey& key : kIntKeys) {
    text += std::string("; ") + key.comment + "\n" + key.key + "=" + std::to_string(s.*key.field) +
            "\n";
  }
  text += "; single (one file, session number on each line) or per-session (one file each)\n";
  text += std::string("SessionLog=") + (s.session_log_per_session ? "per-session" : "single") + "\n";
  for (const FlagKey& key : kFlagKeys) {
    text += std::string("; ") + key.comment + "\n" + key.key + "=" + (s.*key.field ? "1" : "0") +
            "\n";
  }
  return text;
}

}  // namespace vorlyn::smtpd
