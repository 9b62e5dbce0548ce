/*
 * Checks both views of the statistics items against two fixed lists, one shaped like the items
 * beside vorlyn-smtpd and one like those of vorlyn-milter. Small, mostly different values make it
 * visible which item ended in which sum. The tests also join the two lists, to cover the case
 * where the plug-in's terminated connections must not stand in for drops.
 */
#include "admin/activity_series.h"

#include <gtest/gtest.h>

namespace vorlyn::admin {
namespace {

using Item = hostkit::StatisticsStore::ItemValue;
constexpr int32_t kCount = hostkit::StatisticsStore::kKindCount;

// The last number of each item is the value that gets summed. The observed items belong to
// decisions only and feed no series.
const std::vector<Item> kSmtpd = {
    {"Vorlyn", "SMTP connections", 100, kCount, 40},
    {"Vorlyn", "Terminated connections", 200, kCount, 6},
    {"Vorlyn", "Blacklisted IP addresses (short-term)", 310, kCount, 1},
    {"Vorlyn", "Blacklisted IP addresses (VORLYN list)", 300, kCount, 2},
    {"vorlyn-smtpd", "Connections refused (short-term blacklist)", 7, kCount, 3},
    {"vorlyn-smtpd", "Connections refused (session limit)", 8, kCount, 1},
    {"vorlyn-smtpd", "Connections refused (per-client limits)", 10, kCount, 2},
    {"vorlyn-smtpd", "Recipients refused", 6, kCount, 5},
    {"vorlyn-smtpd", "Messages refused", 5, kCount, 4},
    {"vorlyn-smtpd", "Observed refusals (-1)", 20, kCount, 9},
    {"vorlyn-smtpd", "Observed drops (-2)", 21, kCount, 1},
    // The same label in a category of another plug-in counts nothing.
    {"Other", "Recipients refused", 1, kCount, 100},
};
// The only list with a "Connections dropped" item, which decides whether DecisionCounts falls back
// to the terminated connections.
const std::vector<Item> kMilter = {
    {"vorlyn-milter", "Refusals", 3, kCount, 7},
    {"vorlyn-milter", "Connections dropped", 4, kCount, 2},
};

// The wanted numbers stand in series order. For smtpd the third is 1 + 2 blacklistings and the
// fifth is 1 + 2 refusals by limits; the 100 of the category "Other" must show up nowhere.
TEST(ActivitySeriesTest, TotalsPerSeries) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    HistoryStore::Counts want;
  } cases[] = {
      {"smtpd", kSmtpd, {40, 6, 3, 3, 3, 5, 4, 0, 0}},
      {"milter", kMilter, {0, 0, 0, 0, 0, 0, 0, 7, 2}},
      {"nothing", {}, {}},
  };
  // The empty list wants a value-initialized Counts, so totals that were left unset would fail
  // here.
  for (const Case& c : cases) EXPECT_EQ(ActivityTotals(c.items), c.want) << c.name;
}

// Compares whole lists, so the order of the entries is checked along with their counts.
TEST(ActivitySeriesTest, DecisionsPerRuleAndAction) {
  std::vector<Item> both = kSmtpd;
  both.insert(both.end(), kMilter.begin(), kMilter.end());
  std::vector<std::string> got;
  for (const DecisionCount& d : DecisionCounts(both)) {
    // Flattens each entry to text such as "plugin/drop=2", which makes a failure readable and the
    // comparison a plain one of string lists.
    got.push_back(d.rule + "/" + d.action + "=" + std::to_string(d.count));
  }
  // The order is that of the decision table and not of the items. The drop count is the milter's 2
  // and not the 6 terminated connections, and observe is 9 + 1.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "short_term_blacklist/refuse=3", "session_limit/refuse=1",
                     "client_limits/refuse=2", "recipient/refuse=5", "message/refuse=4",
                     "plugin/refuse=7", "plugin/drop=2", "plugin/observe=10"}));
  // Without the milter's count of drops, the plug-in's terminated connections stand for them.
  got.clear();
  for (const DecisionCount& d : DecisionCounts(kSmtpd)) {
    // Keeps only the entries of the plugin rule, since the others were checked above.
    if (d.rule == "plugin") got.push_back(d.action + "=" + std::to_string(d.count));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"observe=10", "drop=6"}));
  // Without a "Terminated connections" item there is nothing to stand in for drops, so no zero
  // entry is made up.
  EXPECT_TRUE(DecisionCounts({}).empty());
}

// Keys name the series in the history file and the JSON, so two equal ones could not be told
// apart.
TEST(ActivitySeriesTest, KeysAreUniqueWords) {
  const auto keys = ActivitySeriesKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].find(' '), std::string::npos) << keys[i];
    // Comparing each key with those before it covers every pair once.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(keys[i], keys[j]);
  }
}

}  // namespace
}  // namespace vorlyn::admin
