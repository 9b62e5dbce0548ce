/*
 * Turns the raw statistics items into two views: a running total per plotted series and a count
 * per rule and action. Both work from fixed tables that name an item by category and label, and
 * both go through Matches, so an item no table row names is passed over. ActivityTotals adds into
 * a slot chosen by the table's series number, which is also the row in kActivitySeries.
 * DecisionCounts builds its list in table order and then, where no drops were reported, adds an
 * entry from the plug-in's own count. Nothing is kept between calls.
 */
#include "admin/activity_series.h"

#include <algorithm>
#include <string_view>

namespace vorlyn::admin {
namespace {

constexpr std::string_view kPlugin = "Vorlyn";
constexpr std::string_view kAnyHost = "";  // the server's own category, whichever it is

// The two servers whose counters kAnyHost stands for. A further host program has to be named here
// before its refusals count in either view.
bool HostCategory(const std::string& category) {
  return category == "vorlyn-smtpd" || category == "vorlyn-milter";
}

// Label and category must match exactly, including case. With kAnyHost the item has to belong to
// one of the two servers, so "Recipients refused" under a category of another plug-in does not
// match.
bool Matches(const hostkit::StatisticsStore::ItemValue& item, std::string_view category,
             std::string_view label) {
  if (item.label != label) return false;
  return category == kAnyHost ? HostCategory(item.category) : item.category == category;
}

// Sends one item to one series: series is the index into both kActivitySeries and the totals, and
// it is used unchecked, so it must stay below HistoryStore::kSeries.
struct SeriesSource {
  size_t series;
  std::string_view category;
  std::string_view label;
};
// Rows with the same number are added together: the short-term and the list blacklistings both go
// to series 2, and the session and per-client limits both to series 4. The labels must equal the
// texts the counters are registered under, or the series stays at zero.
constexpr SeriesSource kSeriesSources[] = {
    {0, kPlugin, "SMTP connections"},
    {1, kPlugin, "Terminated connections"},
    {2, kPlugin, "Blacklisted IP addresses (short-term)"},
    {2, kPlugin, "Blacklisted IP addresses (VORLYN list)"},
    {3, kAnyHost, "Connections refused (short-term blacklist)"},
    {4, kAnyHost, "Connections refused (session limit)"},
    {4, kAnyHost, "Connections refused (per-client limits)"},
    {5, kAnyHost, "Recipients refused"},
    {6, kAnyHost, "Messages refused"},
    {7, kAnyHost, "Refusals"},
    {8, kAnyHost, "Connections dropped"},
};

// Names the rule and action that an item's count belongs to. Several rows may share one pair, and
// DecisionCounts then sums them into one entry.
struct DecisionSource {
  std::string_view rule;
  std::string_view action;
  std::string_view category;
  std::string_view label;
};
// The order of the rows is the order of the entries DecisionCounts returns. The three observe rows
// share a pair, so 9 observed refusals and 1 observed drop give one plugin/observe entry of 10.
constexpr DecisionSource kDecisionSources[] = {
    {"short_term_blacklist", "refuse", kAnyHost, "Connections refused (short-term blacklist)"},
    {"session_limit", "refuse", kAnyHost, "Connections refused (session limit)"},
    {"client_limits", "refuse", kAnyHost, "Connections refused (per-client limits)"},
    {"recipient", "refuse", kAnyHost, "Recipients refused"},
    {"message", "refuse", kAnyHost, "Messages refused"},
    {"plugin", "refuse", kAnyHost, "Refusals"},
    {"plugin", "drop", kAnyHost, "Connections dropped"},
    {"plugin", "observe", kAnyHost, "Observed refusals (-1)"},
    {"plugin", "observe", kAnyHost, "Observed drops (-2)"},
    {"plugin", "observe", kAnyHost, "Observed drops with blacklisting (-3)"},
};

}  // namespace

// The position of a row is its series number in kSeriesSources, so rows can't be moved without
// renumbering that table. Each index needs a row with a key, because ActivitySeriesKeys makes a
// std::string of each one and that must not be given a null pointer.
const std::array<ActivitySeries, HistoryStore::kSeries> kActivitySeries = {{
    {"connections", "Connections", false},
    {"terminated", "Terminated connections", false},
    {"blacklistings", "Blacklistings", false},
    {"refused_blacklisted", "Refused: blacklisted client", true},
    {"refused_limits", "Refused: session and client limits", true},
    {"refused_recipients", "Refused: recipients", true},
    {"refused_messages", "Refused: messages", true},
    {"refused_plugin", "Refused by the plug-in", true},
    {"dropped", "Dropped by the plug-in", true},
}};

// Copies the keys in series order, so keys[s] names the value at totals[s].
std::array<std::string, HistoryStore::kSeries> ActivitySeriesKeys() {
  std::array<std::string, HistoryStore::kSeries> keys;
  for (size_t s = 0; s < keys.size(); ++s) keys[s] = kActivitySeries[s].key;
  return keys;
}

// Starts each series at zero, so a series without a matching item stays 0 and is not left out.
HistoryStore::Counts ActivityTotals(const std::vector<hostkit::StatisticsStore::ItemValue>& items) {
  HistoryStore::Counts totals{};
  for (const hostkit::StatisticsStore::ItemValue& item : items) {
    for (const SeriesSource& source : kSeriesSources) {
      // Adds instead of assigning, because several items can feed one series: with 1 short-term
      // and 2 list blacklistings, series 2 ends at 3.
      if (Matches(item, source.category, source.label)) totals[source.series] += item.value;
    }
  }
  return totals;
}

// An entry appears when a matching item exists, even one whose value is 0; a rule without an item
// gets no entry at all.
std::vector<DecisionCount> DecisionCounts(
    const std::vector<hostkit::StatisticsStore::ItemValue>& items) {
  std::vector<DecisionCount> out;
  // The table is the outer loop, so the order of the result does not depend on the order of the
  // items.
  for (const DecisionSource& source : kDecisionSources) {
    for (const hostkit::StatisticsStore::ItemValue& item : items) {
      if (!Matches(item, source.category, source.label)) continue;
      // Looks for an entry that an earlier row or item made for the same pair, which keeps each
      // pair to one entry.
      DecisionCount* found = nullptr;
      for (DecisionCount& d : out) {
        if (d.rule == source.rule && d.action == source.action) found = &d;
      }
      if (!found) {
        out.push_back(DecisionCount{std::string(source.rule), std::string(source.action), 0});
        // The pointer is taken after push_back, which may move the elements. Nothing is added to
        // out between here and the use of found below.
        found = &out.back();
      }
      found->count += item.value;
    }
  }
  // vorlyn-smtpd keeps no count of the plug-in's drops: the plug-in's own count of the
  // connections it ended stands for them there.
  const bool drops = std::any_of(out.begin(), out.end(), [](const DecisionCount& d) {
    // Tests for the entry and not its count: a host that reports 0 drops still keeps the plug-in's
    // figure out.
    return d.rule == "plugin" && d.action == "drop";
  });
  if (!drops) {
    for (const hostkit::StatisticsStore::ItemValue& item : items) {
      if (!Matches(item, kPlugin, "Terminated connections")) continue;
      out.push_back(DecisionCount{"plugin", "drop", item.value});
      // Stops at the first matching item, so at most one plugin/drop entry is added. It goes to
      // the end of the list, after plugin/observe.
      break;
    }
  }
  return out;
}

}  // namespace vorlyn::admin
