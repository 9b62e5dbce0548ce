#include "sharing/channel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "plugin/host_services.h"
#include "platform/library.h"
#include "sharing/sharing_link.h"
#include "stats/statistics.h"
#include "support/text.h"

namespace vorlyn::sharing {
namespace {

std::shared_mutex g_mu;
// Guarded by g_mu (pushes share it; open and close take it alone).
std::unique_ptr<SharingLink> g_link;
std::atomic<bool> g_open{false};
// Outages and additions without a valid HMAC already counted in statistics.
std::atomic<uint32_t> g_outages_counted{0};
std::atomic<uint32_t> g_forged_counted{0};

std::string FileName() { return platform::LibraryFileName("velmar"); }

// Counts in statistics what the add-on counted since the last call.
void CountNew(uint32_t total, std::atomic<uint32_t>& counted_before, int32_t item) {
  uint32_t counted = counted_before.load();
  while (total > counted && !counted_before.compare_exchange_weak(counted, total)) {
  }
  if (total > counted) stats::CountStatistic(item, static_cast<int32_t>(total - counted));
}

// The add-on logs each outage once, and refusals (at most 20 lines a minute, then one line
// with the number left unlogged): statistics catch up at each line.
void CountOutages() {
  const SharingCounts counts = ChannelCounts();
  CountNew(counts.outages, g_outages_counted, stats::kSharingOutages);
  CountNew(counts.forged, g_forged_counted, stats::kSharingForged);
}

void VORLYN_CDECL Log(int32_t priority, const char* text, void* /*context*/) {
  host::WriteLog(host::kLogGeneral, priority, text != nullptr ? text : "");
  CountOutages();
}

void Push(const SharedEntry& entry) {
  if (!g_open.load(std::memory_order_acquire)) return;
  bool queued = true;
  {
    std::shared_lock<std::shared_mutex> lock(g_mu);
    // The channel may have closed between the flag test and the lock.
    if (!g_link) return;
    queued = g_link->Push(entry);
  }
  if (!queued) stats::CountStatistic(stats::kSharingDropped, 1);
}

}  // namespace

bool SharingAddonPresent() { return support::FileExists(FileName()); }

bool OpenChannel(const SharingSettings& settings, uint32_t kinds, const SharingConfig& bounds,
                 SharingApplyFn apply) {
  CloseChannel();
  std::string error = "file not found";
  SharingConfig limits = bounds;
  limits.kinds = kinds;
  g_outages_counted.store(0);
  g_forged_counted.store(0);
  // The add-on's thread may log before Open returns; the channel is not yet visible then.
  std::unique_ptr<SharingLink> link;
  if (SharingAddonPresent()) {
    link = SharingLink::Open(FileName(), settings, limits, apply, Log, nullptr, &error);
  }
  if (!link) {
    host::WriteLog(host::kLogGeneral, host::kPriorityFailure,
                   "Vorlyn: Sharing addon " + FileName() +
                       " cannot be used, the lists stay local: " + error);
    return false;
  }
  {
    std::unique_lock<std::shared_mutex> lock(g_mu);
    g_link = std::move(link);
  }
  g_open.store(true, std::memory_order_release);
  CountOutages();  // one logged before the channel was visible
  return true;
}

void CloseChannel() {
  std::unique_ptr<SharingLink> link;
  {
    // The exclusive lock waits for pushes in progress, and later ones find g_link null, so none
    // uses the link while it is destroyed.
    std::unique_lock<std::shared_mutex> lock(g_mu);
    g_open.store(false);
    link = std::move(g_link);
  }
  // Closed outside the lock: the add-on's thread may be logging, which reads the counts.
  link.reset();
}

bool ChannelOpen() { return g_open.load(std::memory_order_acquire); }

SharingCounts ChannelCounts() {
  SharingCounts counts{};
  std::shared_lock<std::shared_mutex> lock(g_mu);
  if (g_link) counts = g_link->Counts();
  return counts;
}

void ShareBlacklisting(std::string_view client_key, uint32_t ttl_ms) {
  if (!ChannelOpen()) return;
  // A string_view need not end in a zero byte, but the entry carries plain C strings; the copy
  // lives until Push returns.
  const std::string key(client_key);
  Push({kSharedBlacklist, 0, key.c_str(), nullptr, static_cast<int64_t>(ttl_ms), 0});
}

void ShareWatchAdd(int32_t list, std::string_view client_key, uint64_t window_ms) {
  if (!ChannelOpen()) return;
  const std::string key(client_key);
  Push({kSharedWatchAdd, list, key.c_str(), nullptr, static_cast<int64_t>(window_ms), 0});
}

void ShareWatchRemove(int32_t list, std::string_view client_key) {
  if (!ChannelOpen()) return;
  const std::string key(client_key);
  Push({kSharedWatchRemove, list, key.c_str(), nullptr, 0, 0});
}

void ShareSubjectSeen(std::string_view subject, std::string_view client_key, uint64_t window_ms) {
  if (!ChannelOpen()) return;
  const std::string key(client_key), text(subject);
  Push({kSharedSubjectSeen, 0, key.c_str(), text.c_str(), static_cast<int64_t>(window_ms), 0});
}

void ShareLearnedSubject(std::string_view subject, uint64_t lifetime_ms) {
  if (!ChannelOpen()) return;
  const std::string text(subject);
  Push({kSharedSubjectLearned, 0, "", text.c_str(), static_cast<int64_t>(lifetime_ms), 0});
}

}  // namespace vorlyn::sharing
