// What the admin page plots and counts from the statistics items: the series of the history
// (connections, terminated connections and blacklistings as lines, the refusals that the
// hosts see stacked, one series per family of rules) and the decisions per rule and action
// for /metrics. Until the plug-in reports each rule by name, the families are those the
// servers' own counters tell apart. Pure functions; safe from any thread.
#ifndef VORLYN_ADMIN_ACTIVITY_SERIES_H_
#define VORLYN_ADMIN_ACTIVITY_SERIES_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/history_store.h"
#include "hostkit/statistics_store.h"

namespace vorlyn::admin {

struct ActivitySeries {
  const char* key;    // the name in the history file and the JSON
  const char* name;   // the legend
  bool refusal;       // drawn stacked with the other refusals
};
extern const std::array<ActivitySeries, HistoryStore::kSeries> kActivitySeries;

std::array<std::string, HistoryStore::kSeries> ActivitySeriesKeys();

// The running total of each series in the items.
HistoryStore::Counts ActivityTotals(const std::vector<hostkit::StatisticsStore::ItemValue>& items);

struct DecisionCount {
  std::string rule;
  std::string action;  // refuse, drop, observe, greylist or tag
  int64_t count = 0;
};
// The decisions the items tell of, one per rule and action that a live item counts.
std::vector<DecisionCount> DecisionCounts(
    const std::vector<hostkit::StatisticsStore::ItemValue>& items);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ACTIVITY_SERIES_H_
