// The server's own settings, section [Server] of "smtpd.ini" in the working folder, as one
// table of keys with their defaults and limits. Read once at start-up; the result is a plain
// value.
#ifndef VORLYN_SMTPD_SERVER_SETTINGS_H_
#define VORLYN_SMTPD_SERVER_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/listen_address.h"
#include "support/setting_key.h"

namespace vorlyn::smtpd {

using hostkit::ParseListen;

struct ServerSettings {
  std::vector<hostkit::ListenAddress> listen;  // Listen = 127.0.0.1:2525, [::1]:587
  std::string host_name;              // HostName: the name in the banner and Received lines
  int64_t max_sessions;
  int64_t max_recipients;             // per message
  int64_t max_message_size;           // bytes
  int64_t command_timeout;            // seconds
  int64_t data_timeout;               // seconds
  int64_t shutdown_timeout;           // seconds
  int64_t blacklist_ttl;              // seconds
  int64_t max_errors;                 // bad commands before the session is closed
  int64_t max_auth_failures;          // per session
  // Per client address (an IPv6 /64), across its connections; 0 turns a limit off.
  int64_t max_client_sessions;        // sessions at once
  int64_t max_client_connect_rate;    // connections per minute
  int64_t max_client_auth_failures;   // failed AUTH attempts before AUTH is refused ...
  int64_t client_auth_block_time;     // ... for this many seconds
  int64_t client_network_factor;      // an IPv6 /48 as a whole: this many times each; 0: off
  int64_t max_refused_recipients;     // per session; then 421 and close
  int64_t history_size;               // decisions kept for the admin page (and decisions.log)
  int64_t error_delay;                // ms added before each error reply past the second
  int64_t max_error_delay;            // ms
  bool limits_skip_exempt;            // clients in Exempt skip the per-client limits
  bool limits_skip_authenticated;     // an authenticated session skips the in-session ones
  bool observe;                       // every verdict carried out as continue, logged, counted
  std::string exempt;                 // CIDR list
  std::string users_file;
  std::string mail_folder;
  std::string log_file;
  bool log_to_stderr;
  bool session_log_per_session;       // SessionLog = single | per-session
  std::string session_log_file;
  std::string session_log_folder;
  std::string stats_file;
  int64_t stats_interval;             // seconds
  std::string ports_file;             // where the bound addresses are written
  std::optional<hostkit::ListenAddress>
      admin_listen;                   // AdminListen: loopback only; none: no admin page
  std::string admin_token_file;       // the admin page's secret, mode 0600
  std::string admin_ports_file;       // where the admin page's address is written, once bound
};

// The defaults of every key.
ServerSettings DefaultSettings();

// Reads the [Server] section of the file over the defaults. Keys with values that are not
// valid keep their defaults and are described in *problems.
ServerSettings LoadServerSettings(const std::string& path, std::vector<std::string>* problems);

// The text of a settings file with every key at its default, commented.
std::string SettingsFileText(const ServerSettings& settings);

// The keys LoadServerSettings reads.
std::vector<support::SettingKey> ServerSettingKeys();

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_SERVER_SETTINGS_H_
