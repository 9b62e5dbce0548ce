#include "milter/plugin_host.h"

#include <chrono>
#include <cstring>

#include "platform/files.h"
#include "smtpd/daemons.h"
#include "smtpd/host_log.h"
#include "smtpd/host_services.h"
#include "smtpd/local_addresses.h"
#include "smtpd/session_context.h"
#include "smtpd/short_term_blacklist.h"
#include "support/text.h"
#include "milter/session_journal.h"

namespace vorlyn::milter {
namespace {

using smtpd::StatisticsStore;

// The one host whose local-domain list the block's lookup slot answers from.
std::atomic<const LocalMailboxes*> g_mailboxes{nullptr};

void Fill(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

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

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

struct PluginHost::Parts {
  Parts(const MilterSettings& s, const std::string& workdir, LocalMailboxes m)
      : settings(s), mailboxes(std::move(m)), host(log, smtpd::LocalAddresses(), workdir),
        daemons(host) {}

  const MilterSettings settings;
  const LocalMailboxes mailboxes;
  smtpd::HostLog log;
  SessionJournal session_log;
  smtpd::HostServices host;
  smtpd::SessionRegistry registry;
  smtpd::ShortTermBlacklist blacklist;
  smtpd::Daemons daemons;
  int32_t category = 0;
};

PluginHost::PluginHost(const MilterSettings& settings, const std::string& workdir,
                       LocalMailboxes mailboxes)
    : parts_(std::make_unique<Parts>(settings, workdir, std::move(mailboxes))) {
  Parts& p = *parts_;
  p.log.UseJournalForm(smtpd::IsJournalStream(2, std::getenv("JOURNAL_STREAM")));
  std::string error;
  if (!p.log.Open(settings.log_file, settings.log_to_stderr, &error)) {
    p.log.Failure("vorlyn-milter: " + error + "; logging to standard error only");
  }
  if (!p.session_log.Open(settings.session_log_file, &error)) {
    p.log.Failure("vorlyn-milter: session log: " + error);
  }
  // The mail server knows its users: the lookup answers from its verdicts.
  HostInterfaceSetSlot(p.host.block(), kSlotLookupLocalAddress,
                       reinterpret_cast<void*>(&LookupLocalAddress));
  g_mailboxes.store(&p.mailboxes);
  smtpd::SessionRegistry::Install(&p.registry);
  p.host.Install();
  StatisticsStore& stats = p.host.stats();
  p.category = stats.CreateCategory("vorlyn-milter");
  const struct {
    MilterStat id;
    const char* label;
  } items[] = {
      {MilterStat::kSessions, "Sessions"},
      {MilterStat::kMessagesAccepted, "Messages accepted"},
      {MilterStat::kRefused, "Refusals"},
      {MilterStat::kDropped, "Connections dropped"},
      {MilterStat::kRefusedBlacklist, "Connections refused (short-term blacklist)"},
      {MilterStat::kObservedRefuse, "Observed refusals (-1)"},
      {MilterStat::kObservedDrop, "Observed drops (-2)"},
      {MilterStat::kObservedBlacklist, "Observed drops with blacklisting (-3)"},
  };
  for (const auto& item : items) {
    stats.AddItem(p.category, item.label, static_cast<int32_t>(item.id),
                  StatisticsStore::kKindCount);
  }
}

PluginHost::~PluginHost() {
  CloseDaemons();
  parts_->host.Uninstall();
  smtpd::SessionRegistry::Install(nullptr);
  g_mailboxes.store(nullptr);
}

int PluginHost::LoadDaemons() {
  return parts_->daemons.LoadAll(parts_->host.base_directory() + "/daemon.ini");
}

void PluginHost::CloseDaemons() { parts_->daemons.CloseAll(); }

void PluginHost::WriteStats() {
  Parts& p = *parts_;
  if (p.settings.stats_file.empty()) return;
  const std::string text = "; vorlyn-milter statistics, written " +
                           smtpd::LocalTimestamp().substr(0, 19) + "\n" + p.host.stats().Render();
  if (!platform::WriteFileAtomically(p.settings.stats_file, text)) {
    p.log.Failure("vorlyn-milter: cannot write " + p.settings.stats_file);
  }
}

void PluginHost::LogFailure(std::string_view text) { parts_->log.Failure(text); }
void PluginHost::LogInfo(std::string_view text) { parts_->log.Info(text); }

// A session's record and context: the record is filled from the state at each event.
class PluginHost::Port final : public SessionPort {
 public:
  Port(Parts& parts, uint32_t id, const std::string& client_ip, int32_t local_port)
      : parts_(parts), client_ip_(client_ip) {
    context_ = std::make_shared<smtpd::SessionContext>(id, parts_.session_log.OpenSession(id));
    parts_.registry.Add(context_);
    record_.SessionHandle = id;
    record_.TransactionId = id;
    record_.Callbacks = smtpd::SessionRegistry::Callbacks();
    record_.LocalPort = local_port;
    record_.ClientIp = client_ip_.c_str();
    record_.StartTime = static_cast<int32_t>(support::DateTimeToUnix(support::NowLocal()));
  }
  ~Port() override { parts_.registry.Remove(record_.SessionHandle); }

  State& state() override { return state_; }
  int32_t Fire(uint32_t event, const char* line) override {
    record_.HostFlags = (state_.authenticated ? kHostFlagAuth : 0) |
                        (state_.esmtp ? kHostFlagEsmtp : 0) |
                        (state_.exempt ? kHostFlagExempt : 0);
    record_.MessageSize = state_.message_size;
    record_.ReturnPath = state_.in_transaction ? state_.return_path.c_str() : nullptr;
    record_.RecipientCount = state_.recipients;
    record_.BadRecipientCount = state_.bad_recipients;
    record_.Line = line;
    std::memset(record_.Reply, 0, sizeof record_.Reply);
    const int32_t verdict = parts_.host.handlers().Fire(kModuleSmtpServer, event, &record_);
    state_.bad_recipients = record_.BadRecipientCount;
    return verdict;
  }
  const char* reply() const override { return record_.Reply; }
  size_t reply_size() const override { return sizeof record_.Reply; }
  std::vector<std::string> HeaderLines() override { return context_->HeaderLines(); }
  void EndTransaction() override {
    state_.in_transaction = false;
    state_.return_path.clear();
    state_.message_size = 0;
    state_.recipients = 0;
    state_.bad_recipients = 0;
    context_->ClearHeaders();
  }
  void Log(char kind, std::string_view text) override { context_->Log(kind, text); }

 private:
  Parts& parts_;
  const std::string client_ip_;
  std::shared_ptr<smtpd::SessionContext> context_;
  State state_;
  EventRecord record_{};
};

std::unique_ptr<SessionPort> PluginHost::Open(uint32_t id, const std::string& client_ip,
                                              int32_t local_port) {
  return std::make_unique<Port>(*parts_, id, client_ip, local_port);
}

void PluginHost::Blacklist(std::string_view client_ip) {
  const int64_t ttl = parts_->settings.blacklist_ttl;
  parts_->blacklist.Add(client_ip, NowMs(), static_cast<uint64_t>(ttl) * 1000);
  parts_->log.Info("vorlyn-milter: " + std::string(client_ip) +
                   " put on the short-term blacklist for " + std::to_string(ttl) + " seconds");
}

bool PluginHost::IsBlacklisted(std::string_view client_ip) {
  return parts_->blacklist.IsListed(client_ip, NowMs());
}

void PluginHost::Count(MilterStat stat) {
  parts_->host.stats().Update(parts_->category, static_cast<int32_t>(stat), 1);
}

}  // namespace vorlyn::milter
