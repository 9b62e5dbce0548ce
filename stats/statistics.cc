#include "stats/statistics.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

#include "platform/library.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::stats {
namespace {

struct ItemDefinition {
  int32_t id;
  const char* label;
  int32_t kind;  // 1 count, 0 current value, 2 peak
  enum { kAlways, kOrvik, kDravix, kSharing } when;
};

constexpr ItemDefinition kItems[] = {
    {kConnections, "SMTP connections", 1, ItemDefinition::kAlways},
    {kConnectionsPerHour, "SMTP connections per hour", 0, ItemDefinition::kAlways},
    {kConnectionsPerHourPeak, "SMTP connections per hour - peak", 2, ItemDefinition::kAlways},
    {kVerifyRequests, "Verify requests from secondary server", 1, ItemDefinition::kOrvik},
    {kTerminated, "Terminated connections", 1, ItemDefinition::kAlways},
    {kBlacklistedShortTerm, "Blacklisted IP addresses (short-term)", 1, ItemDefinition::kAlways},
    {kBlacklistedVorlyn, "Blacklisted IP addresses (VORLYN list)", 1, ItemDefinition::kAlways},
    {kBlacklistedPeak, "Blacklisted IP addresses - peak", 2, ItemDefinition::kAlways},
    {kSubjectFilterAdded, "Items added to Subject filter", 1, ItemDefinition::kAlways},
    {kSbl, "Spamhaus SBL hits", 1, ItemDefinition::kDravix},
    {kXbl, "Spamhaus XBL hits", 1, ItemDefinition::kDravix},
    {kPbl, "Spamhaus PBL hits", 1, ItemDefinition::kDravix},
    {kDbl, "Spamhaus DBL hits", 1, ItemDefinition::kDravix},
    {kDnsblCacheHits, "DNSBL cache hits", 1, ItemDefinition::kDravix},
    {kDnsblCacheHitRate, "DNSBL cache hit rate (%)", 0, ItemDefinition::kDravix},
    {kDnsblPeakCacheSize, "DNSBL peak cache size", 2, ItemDefinition::kDravix},
    {kDnsblCacheSize, "DNSBL current cache size", 0, ItemDefinition::kDravix},
    {kSharingOutages, "Shared lists: Redis outages", 1, ItemDefinition::kSharing},
    {kSharingDropped, "Shared lists: additions dropped (queue full)", 1, ItemDefinition::kSharing},
    {kSharingForged, "Shared lists: additions refused (no valid HMAC)", 1, ItemDefinition::kSharing},
};

std::atomic<int32_t> g_category{0};
std::mutex g_late_mu;
std::set<int32_t> g_late_items;              // guarded by g_late_mu
std::atomic<int32_t> g_connections_item{0};  // nonzero once the items exist
std::atomic<int32_t> g_terminated_item{0};
std::atomic<uint64_t> g_last_rate_tick{0};
std::atomic<int64_t> g_module_start_time{0};

}  // namespace

void StartStatistics() {
  g_module_start_time.store(support::DateTimeToUnix(support::NowLocal()));
  g_last_rate_tick.store(support::GetTickCount64());
}

void RegisterStatistics() {
  if (g_category.load() == 0) g_category.store(host::StatsCreateCategory("Vorlyn"));
  const int32_t category = g_category.load();
  if (category <= 0 || host::StatisticsMode() == 0 || g_connections_item.load() != 0) return;
  for (const ItemDefinition& item : kItems) {
    if (item.when == ItemDefinition::kOrvik && !host::OrvikPresent()) continue;
    if (item.when == ItemDefinition::kDravix && !host::DravixPresent()) continue;
    if (item.when == ItemDefinition::kSharing &&
        !support::FileExists(platform::LibraryFileName("velmar"))) {
      continue;
    }
    int32_t handle = host::StatsAddItem(category, item.label, item.id, item.kind);
    if (item.id == kConnections) g_connections_item.store(handle);
    if (item.id == kTerminated) g_terminated_item.store(handle);
  }
}

void RegisterLateItem(int32_t id, const char* label) {
  const int32_t category = g_category.load();
  if (category <= 0 || host::StatisticsMode() == 0) return;
  std::lock_guard<std::mutex> lock(g_late_mu);
  if (!g_late_items.insert(id).second) return;
  host::StatsAddItem(category, label, id, 1);
}

void CountStatistic(int32_t id, int32_t value) { host::StatsUpdate(g_category.load(), id, value); }

void RemoveStatistics(const HostInterface* block) {
  host::StatsRemoveCategory(block, g_category.load());
}

uint8_t TerminatedPercent() {
  if (host::StatisticsMode() == 0) return 255;
  int32_t connections = 0, terminated = 0;
  if (!host::StatsGetValue(g_connections_item.load(), &connections) ||
      !host::StatsGetValue(g_terminated_item.load(), &terminated)) {
    return 255;
  }
  if (connections == 0) return 0;
  // nearbyint rounds halves to the even neighbour in the default rounding mode.
  double percent = std::nearbyint(static_cast<double>(terminated) / connections * 100.0);
  if (!(percent >= 0 && percent <= 254)) return 255;
  return static_cast<uint8_t>(percent);
}

void UpdateConnectionRate() {
  if (host::StatisticsMode() == 0) return;
  const uint64_t now = support::GetTickCount64();
  if (now - g_last_rate_tick.load() <= 3600000) return;
  g_last_rate_tick.store(now);
  int32_t total = 0;
  if (!host::StatsGetValue(g_connections_item.load(), &total)) return;
  const uint32_t elapsed = static_cast<uint32_t>(support::DateTimeToUnix(support::NowLocal())) -
                           static_cast<uint32_t>(g_module_start_time.load());
  const uint32_t hours = elapsed / 3600;
  if (hours == 0) return;
  const int32_t figure = static_cast<int32_t>(static_cast<uint32_t>(total) / hours);
  CountStatistic(kConnectionsPerHour, figure);
  CountStatistic(kConnectionsPerHourPeak, figure);
}

void ResetStatistics() {
  {
    std::lock_guard<std::mutex> lock(g_late_mu);
    g_late_items.clear();
  }
  g_category.store(0);
  g_connections_item.store(0);
  g_terminated_item.store(0);
}

}  // namespace vorlyn::stats
