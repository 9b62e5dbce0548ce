// The milter's host side: the interface block, the daemons of "daemon.ini", the handler
// list, the sessions' added header lines and logs, the statistics and the short-term
// blacklist, behind the SessionHost interface that the milter's sessions drive. The block's
// address lookups answer from the mail server's own verdicts (local_mailbox.h). One per
// process; internally locked.
#ifndef VORLYN_MILTER_PLUGIN_HOST_H_
#define VORLYN_MILTER_PLUGIN_HOST_H_

#include <memory>
#include <string>
#include <vector>

#include "hostkit/daemons.h"
#include "hostkit/shared_blacklist.h"

#include "hostkit/short_term_blacklist.h"
#include "milter/local_mailbox.h"
#include "milter/milter_settings.h"
#include "milter/session_host.h"

namespace vorlyn::milter {

class PluginHost final : public SessionHost {
 public:
  // workdir: the working folder, without a trailing "/"; the log and session log are opened
  // from the settings. mailboxes: the local-domain list.
  PluginHost(const MilterSettings& settings, const std::string& workdir, LocalMailboxes mailboxes);
  ~PluginHost() override;
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Loads and starts the daemons of "daemon.ini"; the number running.
  int LoadDaemons();
  // CLOSEDOWN for each daemon; the block stops answering.
  void CloseDaemons();
  // RELOAD of every running daemon (hostkit::Daemons::ReloadAll); main thread only.
  int ReloadDaemons();
  // Rewrites the statistics file (atomically).
  void WriteStats();
  // The milter's own lines in the host log.
  void LogFailure(std::string_view text);
  // For the admin page: the host services and the daemons it may configure.
  hostkit::HostServices& services();
  std::vector<hostkit::Daemons::Configurable> ConfigurableDaemons() const;
  // The milter's share of its short-term blacklist; null when nothing is shared.
  hostkit::SharedBlacklist* shared_blacklist() const;

  std::unique_ptr<SessionPort> Open(uint32_t id, const std::string& client_ip,
                                    int32_t local_port) override;
  void LogInfo(std::string_view text) override;
  void Blacklist(std::string_view client_ip) override;
  bool IsBlacklisted(std::string_view client_ip) override;
  void Count(MilterStat stat) override;
  std::string Decide(hostkit::Decision d, int64_t once_per_ms) override;
  // For the admin page: the decisions and the milter's own short-term blacklist.
  hostkit::DecisionLog& decisions();
  hostkit::ShortTermBlacklist& blacklist();

 private:
  struct Parts;
  class Port;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_PLUGIN_HOST_H_
