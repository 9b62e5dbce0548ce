// The milter's own settings, section [Milter] of "milter.ini" in its working folder. A value
// that is not valid keeps its default and is reported. Read once at start.
#ifndef VORLYN_MILTER_MILTER_SETTINGS_H_
#define VORLYN_MILTER_MILTER_SETTINGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/listen_address.h"
#include "support/setting_key.h"

namespace vorlyn::milter {

struct MilterSettings {
  // Where the mail server connects: "unix:PATH" (a relative path is in the working folder),
  // "inet:PORT@HOST" or "inet6:PORT@HOST"; port 0 takes a free port.
  std::string listen = "unix:vorlyn-milter.sock";
  int socket_mode = 0660;       // of the unix socket: the mail server's user must write to it
  std::string socket_group;     // the unix socket's group (name or number); empty: the process's
  std::string exempt;           // client ranges exempt from filtering (CIDR list)
  int64_t blacklist_ttl = 1800; // seconds on the milter's own short-term blacklist
  int64_t history_size = 10000; // decisions kept for the admin page (and decisions.log)
  int64_t timeout = 300;        // seconds to wait for the mail server
  int64_t backlog = 128;        // listen queue
  // Connections open at once; more are closed at once. 0: worked out from the descriptor
  // limit at start (DefaultMaxConnections).
  int64_t max_connections = 0;
  bool observe = false;         // every verdict carried out as continue, logged and counted
  std::string log_file = "vorlyn-milter.log";
  bool log_to_stderr = true;
  std::string session_log_file = "sessions.log";
  std::string stats_file = "vorlyn-milter.stats";
  int64_t stats_interval = 5;
  std::string ports_file = "vorlyn-milter.ports";  // the listening address, once bound
  // The admin page (statistics, handlers, log tail, dialog, /metrics): a loopback
  // address:port; none: no page.
  std::optional<hostkit::ListenAddress> admin_listen;
  std::string admin_token_file = "admin-token";
  std::string admin_ports_file = "admin.ports";
};

// The listening address split up. kind: "unix", "inet" or "inet6".
struct ListenTarget {
  std::string kind;
  std::string path;  // unix
  std::string host;  // inet, inet6
  int port = 0;
};
bool ParseListenTarget(const std::string& text, ListenTarget* out);

// The descriptors one connection holds at most: its socket, and a DNS or callout socket of
// the plug-in's while it judges the connection.
constexpr int64_t kDescriptorsPerConnection = 2;
// The default bound: as many connections as the descriptor limit fits, at most this many.
constexpr int64_t kMaxConnectionsCap = 1000;
int64_t DefaultMaxConnections(int64_t connections_that_fit);

MilterSettings LoadMilterSettings(const std::string& path, std::vector<std::string>* problems);

// The keys LoadMilterSettings reads.
std::vector<support::SettingKey> MilterSettingKeys();

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_MILTER_SETTINGS_H_
