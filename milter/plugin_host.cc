/*
 * Assembles the host that plug-in daemons run against and adapts it to the SessionHost interface.
 * The constructor builds the shared state in Parts, carries on when a log file will not open,
 * fills the interface block and publishes the process-wide pointers; LoadDaemons can then start
 * the plug-ins. Open gives each client session a Port that passes its events to the handlers,
 * while blacklist, counters and decisions are shared by all sessions. The destructor closes the
 * daemons before it withdraws what they could call.
 */
#include "milter/plugin_host.h"

#include <chrono>
#include <cstring>

#include "platform/files.h"
#include "hostkit/daemons.h"
#include "hostkit/host_log.h"
#include "hostkit/host_services.h"
#include "hostkit/local_addresses.h"
#include "hostkit/observe_mode.h"
#include "hostkit/host_session.h"
#include "hostkit/session_context.h"
#include "hostkit/shared_blacklist.h"
#include "hostkit/short_term_blacklist.h"
#include "milter/session_journal.h"

namespace vorlyn::milter {
namespace {

using hostkit::StatisticsStore;

// The one host whose local-domain list the block's lookup slot answers from.
std::atomic<const LocalMailboxes*> g_mailboxes{nullptr};

// Cuts the text to size - 1 bytes so the terminator fits: with 128, at most 127 bytes are copied.
// A null buffer is skipped.
void Fill(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Called through the interface block, so exceptions are stopped here and answered with 0, like a
// null address or an absent host. Both buffers are emptied first so the caller finds no old text;
// out_a is filled only for answer 1 and out_b stays empty.
int32_t VORLYN_CDECL LookupLocalAddress(const char* address, char* out_a, char* out_b) {
  try {
    Fill(out_a, 128, "");
    Fill(out_b, 128, "");
    const LocalMailboxes* mailboxes = g_mailboxes.load();
    if (!mailboxes || !address) return 0;
    std::string canonical;
    const int32_t answer = mailboxes->Lookup(address, &canonical);
    if (answer == 1) Fill(out_a, 128, canonical);
    return answer;
  } catch (...) {
    return 0;
  }
}

// The steady clock keeps listings from ending early or late when the system time is changed. Add
// and IsListed must both use it.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// Member order matters: decisions takes its size from settings, host is built with log, and
// daemons with host. Destruction runs backwards, so daemons go first, and shared_blacklist goes
// before the blacklist it holds a pointer to.
struct PluginHost::Parts {
  Parts(const MilterSettings& s, const std::string& workdir, LocalMailboxes m)
      : settings(s), mailboxes(std::move(m)), host(log, hostkit::LocalAddresses(), workdir),
        daemons(host, "vorlyn-milter") {}

  const MilterSettings settings;
  const LocalMailboxes mailboxes;
  hostkit::HostLog log;
  SessionJournal session_log;
  hostkit::HostServices host;
  hostkit::SessionRegistry registry;
  hostkit::ShortTermBlacklist blacklist;
  hostkit::DecisionLog decisions{static_cast<size_t>(settings.history_size)};
  // The list shared with the other hosts of the site; null when "vorlyn.ini" shares nothing.
  std::unique_ptr<hostkit::SharedBlacklist> shared_blacklist;
  hostkit::Daemons daemons;
  int32_t category = 0;
};

PluginHost::PluginHost(const MilterSettings& settings, const std::string& workdir,
                       LocalMailboxes mailboxes)
    : parts_(std::make_unique<Parts>(settings, workdir, std::move(mailboxes))) {
  Parts& p = *parts_;
  // Chosen before the first line is logged. systemd describes the journal's stream in
  // JOURNAL_STREAM; descriptor 2 is standard error.
  p.log.UseJournalForm(hostkit::IsJournalStream(2, std::getenv("JOURNAL_STREAM")));
  std::string error;
  if (!p.log.Open(settings.log_file, settings.log_to_stderr, &error)) {
    p.log.Failure("vorlyn-milter: " + error + "; logging to standard error only");
  }
  if (!p.session_log.Open(settings.session_log_file, &error)) {
    p.log.Failure("vorlyn-milter: session log: " + error);
  }
  // The decisions the admin page lists, reloaded from the last run.
  size_t skipped = 0;
  // The callback refers to the heap-held Parts, not to a local of the constructor, so it stays
  // usable after the constructor returns.
  if (!p.decisions.Open(workdir + "/decisions.log", &skipped, &error,
                        [&p](const std::string& text) { p.log.Failure("vorlyn-milter: " + text); })) {
    p.log.Failure("vorlyn-milter: " + error + "; decisions are kept in memory only");
  }
  if (skipped > 0) {
    p.log.Failure("vorlyn-milter: decisions.log: " + std::to_string(skipped) +
                  " unreadable lines skipped");
  }
  // The longest listing the milter makes (BlacklistTTL's upper bound) bounds what it takes
  // from the other hosts.
  p.shared_blacklist = hostkit::SharedBlacklist::Start(
      workdir, "vorlyn-milter", &p.blacklist, uint64_t{7} * 86400 * 1000,
      [&p](int32_t priority, const std::string& line) { p.log.Write(10, priority, line); });
  if (p.shared_blacklist) p.shared_blacklist->AddReadiness(p.host.readiness());
  // The mail server knows its users: the lookup answers from its verdicts.
  HostInterfaceSetSlot(p.host.block(), kSlotLookupLocalAddress,
                       reinterpret_cast<void*>(&LookupLocalAddress));
  // The mailbox list, the session registry and the observe flag are set before Install, so
  // callbacks made through the installed block find them in place.
  g_mailboxes.store(&p.mailboxes);
  hostkit::SessionRegistry::Install(&p.registry);
  // The plug-in observes its own rules too (blacklistings and list entries included).
  p.host.SetObserveMode(settings.observe);
  p.host.Install();
  StatisticsStore& stats = p.host.stats();
  p.category = stats.CreateCategory("vorlyn-milter");
  // Count later passes these same ids. The three observed ones are absent here; ObserveMode below
  // is given the first of them, 6.
  const struct {
    MilterStat id;
    const char* label;
  } items[] = {
      {MilterStat::kSessions, "Sessions"},
      {MilterStat::kMessagesAccepted, "Messages accepted"},
      {MilterStat::kRefused, "Refusals"},
      {MilterStat::kDropped, "Connections dropped"},
      {MilterStat::kRefusedBlacklist, "Connections refused (short-term blacklist)"},
      {MilterStat::kRefusedHeaderFields, "Messages refused (too many header fields)"},
  };
  for (const auto& item : items) {
    stats.AddItem(p.category, item.label, static_cast<int32_t>(item.id),
                  StatisticsStore::kKindCount);
  }
  hostkit::ObserveMode(false, static_cast<int32_t>(MilterStat::kObservedRefuse))
      .AddItems(stats, p.category);
}

hostkit::SharedBlacklist* PluginHost::shared_blacklist() const {
  return parts_->shared_blacklist.get();
}

// Daemons may call back while they close, so the block, the registry and the mailbox pointer are
// withdrawn afterwards. parts_ is destroyed after this body, when the registry and mailbox
// pointers no longer lead into it.
PluginHost::~PluginHost() {
  CloseDaemons();
  parts_->host.Uninstall();
  hostkit::SessionRegistry::Install(nullptr);
  g_mailboxes.store(nullptr);
}

int PluginHost::LoadDaemons() {
  return parts_->daemons.LoadAll(parts_->host.base_directory() + "/daemon.ini");
}

// The destructor calls this too, so CloseAll can run twice on one host.
void PluginHost::CloseDaemons() { parts_->daemons.CloseAll(); }

int PluginHost::ReloadDaemons() { return parts_->daemons.ReloadAll(); }

void PluginHost::WriteStats() {
  Parts& p = *parts_;
  if (p.settings.stats_file.empty()) return;
  const std::string text = "; vorlyn-milter statistics, written " +
                           hostkit::LocalTimestamp().substr(0, 19) + "\n" + p.host.stats().Render();
  // A failed write is only logged; the counters stay in memory for the next call.
  if (!platform::WriteFileAtomically(p.settings.stats_file, text)) {
    p.log.Failure("vorlyn-milter: cannot write " + p.settings.stats_file);
  }
}

void PluginHost::LogFailure(std::string_view text) { parts_->log.Failure(text); }
hostkit::HostServices& PluginHost::services() { return parts_->host; }
std::vector<hostkit::Daemons::Configurable> PluginHost::ConfigurableDaemons() const {
  return parts_->daemons.ConfigurableDaemons();
}
void PluginHost::LogInfo(std::string_view text) { parts_->log.Info(text); }

// A session as hostkit drives it: the record is filled from the state at each event, the
// context (added headers, log) is registered for the callbacks while the port lives.
class PluginHost::Port final : public SessionPort {
 public:
  // The session is built on the host's handlers and registry, so a port has to be gone before its
  // PluginHost.
  Port(Parts& parts, uint32_t id, const std::string& client_ip, int32_t local_port)
      : session_(parts.host.handlers(), parts.registry, id, client_ip, local_port,
                 parts.session_log.OpenSession(id)) {}

  State& state() override { return session_.state(); }
  int32_t Fire(uint32_t event, const char* line) override { return session_.Fire(event, line); }
  // Points into the session's record, which later events reuse; copy the text to keep it.
  const char* reply() const override { return session_.record().Reply; }
  size_t reply_size() const override { return sizeof session_.record().Reply; }
  std::vector<std::string> HeaderLines() override { return session_.HeaderLines(); }
  void EndTransaction() override { session_.EndTransaction(); }
  void Log(char kind, std::string_view text) override { session_.context().Log(kind, text); }
  std::vector<std::pair<char, std::string>> TakeEvents() override {
    return session_.context().TakeEvents();
  }

 private:
  hostkit::HostSession session_;
};

std::unique_ptr<SessionPort> PluginHost::Open(uint32_t id, const std::string& client_ip,
                                              int32_t local_port) {
  return std::make_unique<Port>(*parts_, id, client_ip, local_port);
}

// The setting is in seconds, the lists take milliseconds: 1800 becomes 1800000. Share gets the
// duration rather than an expiry time, as steady clock readings cannot be compared between hosts.
void PluginHost::Blacklist(std::string_view client_ip) {
  const int64_t ttl = parts_->settings.blacklist_ttl;
  const uint64_t ttl_ms = static_cast<uint64_t>(ttl) * 1000;
  parts_->blacklist.Add(client_ip, NowMs(), ttl_ms);
  if (parts_->shared_blacklist) parts_->shared_blacklist->Share(std::string(client_ip), ttl_ms);
  parts_->log.Info("vorlyn-milter: " + std::string(client_ip) +
                   " put on the short-term blacklist for " + std::to_string(ttl) + " seconds");
}

bool PluginHost::IsBlacklisted(std::string_view client_ip) {
  return parts_->blacklist.IsListed(client_ip, NowMs());
}

// At 0 or below, each decision goes to Record; above 0, RecordOncePer limits repeats. Only one
// branch runs, so d is moved once.
std::string PluginHost::Decide(hostkit::Decision d, int64_t once_per_ms) {
  return once_per_ms > 0 ? parts_->decisions.RecordOncePer(std::move(d), once_per_ms)
                         : parts_->decisions.Record(std::move(d));
}

hostkit::DecisionLog& PluginHost::decisions() { return parts_->decisions; }
hostkit::ShortTermBlacklist& PluginHost::blacklist() { return parts_->blacklist; }

void PluginHost::Count(MilterStat stat) {
  parts_->host.stats().Update(parts_->category, static_cast<int32_t>(stat), 1);
}

}  // namespace vorlyn::milter
