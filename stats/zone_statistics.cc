/*
 * Turns a list of zone figures into host statistics items by comparing each report with the one
 * before. A zone's position in the list picks its item numbers and its slot in g_shown, so callers
 * must pass zones in a stable order. Removal forgets the handle and the slots together, and the
 * next report then builds them anew.
 */
#include "stats/zone_statistics.h"

#include <mutex>

#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "stats/statistics.h"

namespace vorlyn::stats {
namespace {

constexpr int32_t kFirstZoneItem = 1000;
constexpr int32_t kKindCurrent = 0;

std::mutex g_mu;
// Guarded by g_mu.
int32_t g_category = 0;
std::vector<ZoneFigures> g_shown;  // as last reported, in item order

// Three numbers per zone: zone 2, which 1 gives 1000 + 6 + 1 = 1007.
int32_t ItemId(size_t zone, int32_t which) {
  return kFirstZoneItem + static_cast<int32_t>(zone) * 3 + which;
}

}  // namespace

void ReportZoneStatistics(const std::vector<ZoneFigures>& zones) {
  if (host::StatisticsMode() == 0) return;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_category == 0) g_category = host::StatsCreateCategory("DNSBL");
  // A handle of 0 is requested again at the next report; a negative one is kept until removal
  // resets it.
  if (g_category <= 0) return;
  for (size_t i = 0; i < zones.size() && i < kMaxZoneItems; ++i) {
    const ZoneFigures& z = zones[i];
    if (i >= g_shown.size()) {
      const std::string tag = " {zone=" + z.zone + "}";
      host::StatsAddItem(g_category, ("zone healthy" + tag).c_str(), ItemId(i, 0), kKindCurrent);
      host::StatsAddItem(g_category, ("zone listings" + tag).c_str(), ItemId(i, 1), kKindCurrent);
      host::StatsAddItem(g_category, ("zone errors" + tag).c_str(), ItemId(i, 2), kKindCurrent);
      ZoneFigures unset;
      unset.zone = z.zone;
      // -2 differs from 1, 0 and -1, so the first report sends even a zone not probed yet.
      unset.healthy = -2;  // reported below whatever it is
      unset.listings = -1;
      unset.errors = -1;
      g_shown.push_back(unset);
    }
    ZoneFigures& shown = g_shown[i];
    if (shown.zone != z.zone) continue;  // the zones are fixed while the library is loaded
    if (shown.healthy != z.healthy) host::StatsUpdate(g_category, ItemId(i, 0), z.healthy);
    if (shown.listings != z.listings) host::StatsUpdate(g_category, ItemId(i, 1), z.listings);
    if (shown.errors != z.errors) host::StatsUpdate(g_category, ItemId(i, 2), z.errors);
    // turned_unhealthy is a running total, so just the growth is passed on: from 2 to 5 counts 3.
    if (z.turned_unhealthy > shown.turned_unhealthy) {
      CountStatistic(kDnsblZonesUnhealthy, z.turned_unhealthy - shown.turned_unhealthy);
    }
    shown = z;
  }
}

void RemoveZoneStatistics(const HostInterface* block) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_category > 0) host::StatsRemoveCategory(block, g_category);
  g_category = 0;
  g_shown.clear();
}

}  // namespace vorlyn::stats
