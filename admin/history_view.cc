/*
 * Looks up one of a fixed set of plot ranges by name and writes a window of the history as JSON,
 * where each row of counts lines up by position with the series list.
 */
#include "admin/history_view.h"

#include <nlohmann/json.hpp>

#include "admin/activity_series.h"

namespace vorlyn::admin {
namespace {

// Step times steps gives the length: 30 * 336 = 10,080 minutes is exactly 7 days, the most the
// per-minute ring holds, and 180 * 720 is 90 days.
constexpr HistoryRange kRanges[] = {
    {"1h", 1, 60},
    {"6h", 1, 360},
    {"24h", 5, 288},
    {"7d", 30, 336},
    {"90d", 180, 720},
};

}  // namespace

const HistoryRange* FindHistoryRange(const std::string& name) {
  for (const HistoryRange& range : kRanges) {
    if (name == range.name) return &range;
  }
  return nullptr;
}

std::string HistoryJson(const HistoryRange& range, int64_t now, const HistoryStore::Window& w) {
  nlohmann::json series = nlohmann::json::array();
  for (const ActivitySeries& s : kActivitySeries) {
    series.push_back({{"key", s.key}, {"name", s.name}, {"refusal", s.refusal}});
  }
  nlohmann::json values = nlohmann::json::array();
  for (const HistoryStore::Counts& counts : w.values) values.push_back(counts);
  // The step is taken from the window, not the range, because the store may have rounded it up.
  const nlohmann::json out = {{"range", range.name}, {"now", now},       {"first", w.first},
                              {"step", w.step},      {"series", series}, {"values", values}};
  return out.dump();
}

}  // namespace vorlyn::admin
