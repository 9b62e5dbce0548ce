/*
 * Feeds the plug-in's figures to the host's statistics display and derives two itself: connections
 * per hour and the percentage of terminated connections. RegisterStatistics obtains the category
 * handle and adds the table's items that suit the setup; RegisterLateItem adds further ones on
 * demand, and both need that category first. Counts pass through CountStatistic to the host, which
 * holds the totals, while connections also go into a ring of minute counts. UpdateConnectionRate
 * sums that ring, and TerminatedPercent reads two totals back by item handle.
 */
#include "stats/statistics.h"

#include <array>
#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdint>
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
  // Tested once per item in RegisterStatistics; a kAlways item matches none of the conditions
  // there and is added unconditionally.
  enum { kAlways, kOrvik, kDravix, kSharing, kQuorrel } when;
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
    {kBlacklistedVorlynNow, "Blacklisted IP addresses (VORLYN list) - now", 0,
     ItemDefinition::kQuorrel},
    {kSubjectFilterAdded, "Items added to Subject filter", 1, ItemDefinition::kAlways},
    {kSbl, "Spamhaus SBL hits", 1, ItemDefinition::kDravix},
    {kXbl, "Spamhaus XBL hits", 1, ItemDefinition::kDravix},
    {kPbl, "Spamhaus PBL hits", 1, ItemDefinition::kDravix},
    {kDbl, "Spamhaus DBL hits", 1, ItemDefinition::kDravix},
    {kDnsblCacheHits, "DNSBL cache hits", 1, ItemDefinition::kDravix},
    {kDnsblCacheHitRate, "DNSBL cache hit rate (%)", 0, ItemDefinition::kDravix},
    {kDnsblPeakCacheSize, "DNSBL peak cache size", 2, ItemDefinition::kDravix},
    {kDnsblCacheSize, "DNSBL current cache size", 0, ItemDefinition::kDravix},
    {kDnsblZonesUnhealthy, "DNSBL zones found unhealthy", 1, ItemDefinition::kDravix},
    {kSharingOutages, "Shared lists: Redis outages", 1, ItemDefinition::kSharing},
    {kSharingDropped, "Shared lists: additions dropped (queue full)", 1, ItemDefinition::kSharing},
    {kSharingForged, "Shared lists: additions refused (no valid HMAC)", 1, ItemDefinition::kSharing},
};

// 0 means not created, so the next RegisterStatistics asks the host again. A negative result is
// kept and blocks registration until ResetStatistics.
std::atomic<int32_t> g_category{0};
std::mutex g_late_mu;
std::set<int32_t> g_late_items;              // guarded by g_late_mu
std::atomic<int32_t> g_connections_item{0};  // nonzero once the items exist
std::atomic<int32_t> g_terminated_item{0};

// The connections of each of the last 60 minutes (of the tick clock), for the per-hour figure.
class MinuteRing {
 public:
  static constexpr uint64_t kMinutes = 60;
  void Add(uint64_t minute, int64_t count) {
    std::lock_guard<std::mutex> lock(mu_);
    // Minutes 65 and 125 share slot 5. When the stored minute differs, the old count is dropped
    // before adding, so a slot holds one minute's connections.
    Slot& slot = slots_[minute % kMinutes];
    if (slot.minute != minute) slot = Slot{minute, 0};
    slot.count += count;
  }
  // The minutes now - 59 to now.
  int64_t LastHour(uint64_t now) const {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t sum = 0;
    for (const Slot& slot : slots_) {
      // Quiet minutes leave old slots in place, so age is checked here. At now = 125, minutes 66
      // to 125 count; 65 has age 60 and is left out.
      if (slot.minute <= now && now - slot.minute < kMinutes) sum += slot.count;
    }
    return sum;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    slots_ = {};
  }

 private:
  struct Slot {
    // A value no tick minute reaches, so the first Add to a slot starts it afresh.
    uint64_t minute = UINT64_MAX;
    int64_t count = 0;
  };
  mutable std::mutex mu_;
  std::array<Slot, kMinutes> slots_{};  // Guarded by mu_.
};
MinuteRing g_connection_minutes;

uint64_t TickMinute() { return support::GetTickCount64() / 60000; }

}  // namespace

void StartStatistics() {
  g_connection_minutes.Clear();
}

void RegisterStatistics() {
  if (g_category.load() == 0) g_category.store(host::StatsCreateCategory("Vorlyn"));
  const int32_t category = g_category.load();
  // The category is requested before this test, so it is created even in mode 0; a later call with
  // the mode on adds the items.
  if (category <= 0 || host::StatisticsMode() == 0 || g_connections_item.load() != 0) return;
  for (const ItemDefinition& item : kItems) {
    if (item.when == ItemDefinition::kOrvik && !host::OrvikPresent()) continue;
    if (item.when == ItemDefinition::kDravix && !host::DravixPresent()) continue;
    if (item.when == ItemDefinition::kQuorrel && !host::QuorrelPresent()) continue;
    if (item.when == ItemDefinition::kSharing &&
        !support::FileExists(platform::LibraryFileName("velmar"))) {
      continue;
    }
    int32_t handle = host::StatsAddItem(category, item.label, item.id, item.kind);
    // Only these two handles are kept, because TerminatedPercent reads by handle whereas updates
    // go by category and id.
    if (item.id == kConnections) g_connections_item.store(handle);
    if (item.id == kTerminated) g_terminated_item.store(handle);
  }
}

void RegisterLateItem(int32_t id, const char* label) {
  const int32_t category = g_category.load();
  if (category <= 0 || host::StatisticsMode() == 0) return;
  std::lock_guard<std::mutex> lock(g_late_mu);
  // An id is remembered only after the checks above, so a call made while statistics are off can
  // be repeated later.
  if (!g_late_items.insert(id).second) return;
  host::StatsAddItem(category, label, id, 1);
}

void CountStatistic(int32_t id, int32_t value) {
  // The ring is fed in mode 0 too, so the hourly figure already covers earlier connections when
  // statistics are switched on.
  if (id == kConnections) g_connection_minutes.Add(TickMinute(), value);
  host::StatsUpdate(g_category.load(), id, value);
}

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
  // 255 is reserved for unknown, so 254 is the highest result. 3 of 8 is 37.5 and gives 38; 1 of 8
  // is 12.5 and gives 12.
  if (!(percent >= 0 && percent <= 254)) return 255;
  return static_cast<uint8_t>(percent);
}

void UpdateConnectionRate() {
  if (host::StatisticsMode() == 0) return;
  const int64_t last_hour = g_connection_minutes.LastHour(TickMinute());
  // Capped before narrowing, so a huge sum cannot turn negative.
  const int32_t figure = static_cast<int32_t>(std::min<int64_t>(last_hour, INT32_MAX));
  CountStatistic(kConnectionsPerHour, figure);
  CountStatistic(kConnectionsPerHourPeak, figure);
}

void ReportBlacklistSize(int32_t entries) {
  CountStatistic(kBlacklistedPeak, entries);
  CountStatistic(kBlacklistedVorlynNow, entries);
}

void ResetStatistics() {
  {
    std::lock_guard<std::mutex> lock(g_late_mu);
    // Cleared along with the category, or RegisterLateItem would skip these ids in the next one.
    g_late_items.clear();
  }
  g_category.store(0);
  g_connections_item.store(0);
  g_terminated_item.store(0);
  g_connection_minutes.Clear();
}

}  // namespace vorlyn::stats
