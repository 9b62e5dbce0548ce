#include "sharing/channel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "host/host_services.h"
#include "platform/library.h"
#include "stats/statistics.h"
#include "support/text.h"

namespace vorlyn::sharing {
namespace {

struct Bound {
  std::unique_ptr<platform::Library> library;
  Sharing_OpenFn open = nullptr;
  Sharing_CloseFn close = nullptr;
  Sharing_PushFn push = nullptr;
  Sharing_CountsFn counts = nullptr;
  void* channel = nullptr;
};

std::shared_mutex g_mu;
// Guarded by g_mu (pushes share it; open and close take it alone).
Bound g_bound;
std::atomic<bool> g_open{false};
// Outages already counted in statistics.
std::atomic<uint32_t> g_outages_counted{0};

std::string FileName() { return platform::LibraryFileName("velmar"); }

// The add-on logs each outage once; statistics count the outages not yet counted.
void CountOutages() {
  const uint32_t outages = ChannelCounts().outages;
  uint32_t counted = g_outages_counted.load();
  while (outages > counted && !g_outages_counted.compare_exchange_weak(counted, outages)) {
  }
  if (outages > counted) {
    stats::CountStatistic(stats::kSharingOutages, static_cast<int32_t>(outages - counted));
  }
}

void VORLYN_CDECL Log(int32_t priority, const char* text, void* /*context*/) {
  host::WriteLog(host::kLogGeneral, priority, text != nullptr ? text : "");
  CountOutages();
}

template <class Fn>
bool Find(const platform::Library& library, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(library.Symbol(name));
  return *fn != nullptr;
}

void Push(const SharedEntry& entry) {
  if (!g_open.load(std::memory_order_acquire)) return;
  uint8_t queued = 1;
  {
    std::shared_lock<std::shared_mutex> lock(g_mu);
    if (g_bound.channel == nullptr) return;
    queued = g_bound.push(g_bound.channel, &entry);
  }
  if (!queued) stats::CountStatistic(stats::kSharingDropped, 1);
}

}  // namespace

bool SharingAddonPresent() { return support::FileExists(FileName()); }

bool OpenChannel(const SharingSettings& settings, uint32_t kinds, const SharingConfig& bounds,
                 SharingApplyFn apply) {
  CloseChannel();
  std::string error = "file not found";
  std::unique_ptr<platform::Library> library;
  if (SharingAddonPresent()) library = platform::Library::Open(FileName(), &error);
  Bound bound;
  if (library && !(Find(*library, "Sharing_Open", &bound.open) &&
                   Find(*library, "Sharing_Close", &bound.close) &&
                   Find(*library, "Sharing_Push", &bound.push) &&
                   Find(*library, "Sharing_Counts", &bound.counts))) {
    error = "a Sharing_ function is missing";
    library.reset();
  }
  if (!library) {
    host::WriteLog(host::kLogGeneral, host::kPriorityFailure,
                   "Vorlyn: Sharing addon " + FileName() +
                       " cannot be used, the lists stay local: " + error);
    return false;
  }
  SharingConfig config = bounds;
  config.server = settings.redis.c_str();
  config.prefix = settings.prefix.c_str();
  config.password_file = settings.password_file.c_str();
  config.timeout_ms = settings.timeout_ms;
  config.queue_limit = settings.queue;
  config.kinds = kinds;
  g_outages_counted.store(0);
  // The add-on's thread may log before Open returns; the channel is not yet visible then.
  void* channel = bound.open(&config, apply, Log, nullptr);
  if (channel == nullptr) {
    host::WriteLog(host::kLogGeneral, host::kPriorityFailure,
                   "Vorlyn: Sharing could not start, the lists stay local");
    return false;
  }
  bound.library = std::move(library);
  bound.channel = channel;
  {
    std::unique_lock<std::shared_mutex> lock(g_mu);
    g_bound = std::move(bound);
  }
  g_open.store(true, std::memory_order_release);
  CountOutages();  // one logged before the channel was visible
  return true;
}

void CloseChannel() {
  Bound bound;
  {
    std::unique_lock<std::shared_mutex> lock(g_mu);
    g_open.store(false);
    bound = std::move(g_bound);
    g_bound = Bound{};
  }
  // Outside the lock: the add-on's thread may be logging, which reads the counts.
  if (bound.channel != nullptr) bound.close(bound.channel);
}

bool ChannelOpen() { return g_open.load(std::memory_order_acquire); }

SharingCounts ChannelCounts() {
  SharingCounts counts{};
  std::shared_lock<std::shared_mutex> lock(g_mu);
  if (g_bound.channel != nullptr) g_bound.counts(g_bound.channel, &counts);
  return counts;
}

void ShareBlacklisting(std::string_view client_key, uint32_t ttl_ms) {
  if (!ChannelOpen()) return;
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
