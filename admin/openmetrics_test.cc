/*
 * Checks the text that OpenMetricsText builds from a list of statistics items, and the metric
 * names that MetricName makes from a category and a label. Two tests compare the entire output, so
 * they fix the order of families and of the TYPE, HELP and sample lines as well as the values. The
 * naming rules have a table of their own, and the last table searches the output for fragments
 * where escaping, duplicates or name clashes matter. The tests share no state and can run in any
 * order.
 */
#include "admin/openmetrics.h"

#include <gtest/gtest.h>

namespace vorlyn::admin {
namespace {

using Item = hostkit::StatisticsStore::ItemValue;

TEST(OpenMetricsTest, OneFamilyPerItem) {
  // The kinds decide the type: a count becomes a counter, while current and peak values become
  // gauges. The last category already starts with the common prefix, so its name is
  // vorlyn_smtpd_sessions with the prefix once.
  const std::vector<Item> items = {
      {"Vorlyn", "SMTP connections", 100, hostkit::StatisticsStore::kKindCount, 12},
      {"Vorlyn", "SMTP connections per hour", 101, hostkit::StatisticsStore::kKindCurrent, 3},
      {"Vorlyn", "SMTP connections per hour - peak", 102, hostkit::StatisticsStore::kKindPeak, 7},
      {"vorlyn-smtpd", "Sessions", 1, hostkit::StatisticsStore::kKindCount, 4},
  };
  // Only the counter's sample line carries _total; its TYPE and HELP lines keep the bare family
  // name.
  EXPECT_EQ(OpenMetricsText(items),
            "# TYPE vorlyn_smtp_connections counter\n"
            "# HELP vorlyn_smtp_connections SMTP connections\n"
            "vorlyn_smtp_connections_total 12\n"
            "# TYPE vorlyn_smtp_connections_per_hour gauge\n"
            "# HELP vorlyn_smtp_connections_per_hour SMTP connections per hour\n"
            "vorlyn_smtp_connections_per_hour 3\n"
            "# TYPE vorlyn_smtp_connections_per_hour_peak gauge\n"
            "# HELP vorlyn_smtp_connections_per_hour_peak SMTP connections per hour - peak\n"
            "vorlyn_smtp_connections_per_hour_peak 7\n"
            "# TYPE vorlyn_smtpd_sessions counter\n"
            "# HELP vorlyn_smtpd_sessions Sessions\n"
            "vorlyn_smtpd_sessions_total 4\n"
            "# EOF\n");
}

TEST(OpenMetricsTest, LabelledItemsAreSamplesOfOneFamily) {
  const int32_t current = hostkit::StatisticsStore::kKindCurrent;
  // The two healthy items are kept apart on purpose: their samples must still come out together
  // under one TYPE line, ahead of the listings family that stands between them here. The quote
  // inside the second zone tests label escaping.
  const std::vector<Item> items = {
      {"DNSBL", "zone healthy {zone=a.test}", 1000, current, 1},
      {"DNSBL", "zone listings {zone=a.test}", 1001, current, 7},
      {"DNSBL", "zone healthy {zone=b\"x.test}", 1010, current, 0},
      {"DNSBL", "odd {Zone=c.test}", 1020, current, 2},  // not a label key: a plain item
  };
  EXPECT_EQ(OpenMetricsText(items),
            "# TYPE vorlyn_dnsbl_zone_healthy gauge\n"
            "# HELP vorlyn_dnsbl_zone_healthy zone healthy\n"
            "vorlyn_dnsbl_zone_healthy{zone=\"a.test\"} 1\n"
            "vorlyn_dnsbl_zone_healthy{zone=\"b\\\"x.test\"} 0\n"
            "# TYPE vorlyn_dnsbl_zone_listings gauge\n"
            "# HELP vorlyn_dnsbl_zone_listings zone listings\n"
            "vorlyn_dnsbl_zone_listings{zone=\"a.test\"} 7\n"
            "# TYPE vorlyn_dnsbl_odd_zone_c_test gauge\n"
            "# HELP vorlyn_dnsbl_odd_zone_c_test odd {Zone=c.test}\n"
            "vorlyn_dnsbl_odd_zone_c_test 2\n"
            "# EOF\n");
}

// A run of other characters folds into one underscore and none is left at the end, so "(VORLYN
// list)" ends in vorlyn_list. A percent sign becomes a word, and a name that would end in _total,
// the counter sample suffix, gets _value appended.
TEST(OpenMetricsTest, NamesFromCategoryAndLabel) {
  struct Case {
    const char* category;
    const char* label;
    const char* want;
  } cases[] = {
      {"Vorlyn", "Blacklisted IP addresses (VORLYN list)",
       "vorlyn_blacklisted_ip_addresses_vorlyn_list"},
      {"Vorlyn", "DNSBL cache hit rate (%)", "vorlyn_dnsbl_cache_hit_rate_percent"},
      {"Other Plug-in", "3 things", "vorlyn_other_plug_in_3_things"},
      {"", "", "vorlyn"},
      {"Vorlyn", "Grand total", "vorlyn_grand_total_value"},
      {"Vorlyn", "caf\xe9 <b>\"x\"</b>", "vorlyn_caf_b_x_b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MetricName(c.category, c.label), c.want) << c.category << "/" << c.label;
  }
}

TEST(OpenMetricsTest, OddItems) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    // May span several lines, which also proves that they are adjacent.
    const char* want_line;  // a line the text must hold
    const char* not_line;   // a line it must not hold
  } cases[] = {
      {"help text keeps the label, escaped, as UTF-8",
       {{"C", "caf\xe9 \\o/", 1, hostkit::StatisticsStore::kKindCount, 1}},
       "# HELP vorlyn_c_caf_o caf\xc3\xa9 \\\\o/\n",
       nullptr},
      {"a negative count is a gauge",
       {{"C", "Odd", 1, hostkit::StatisticsStore::kKindCount, -2}},
       "# HELP vorlyn_c_odd Odd\nvorlyn_c_odd -2\n",
       "vorlyn_c_odd_total"},
      {"a second item with the same category, label and id is left out",
       {{"C", "Twice", 1, hostkit::StatisticsStore::kKindCount, 5},
        {"C", "Twice", 1, hostkit::StatisticsStore::kKindCount, 9}},
       "vorlyn_c_twice_total 5\n",
       "9\n"},
      {"two labels with one name: the second gets its id",
       {{"C", "a-b", 1, hostkit::StatisticsStore::kKindCount, 5},
        {"C", "a b", 2, hostkit::StatisticsStore::kKindCurrent, 6}},
       "vorlyn_c_a_b_total 5\n# TYPE vorlyn_c_a_b_2 gauge\n",
       nullptr},
      {"a gauge cannot take a counter's sample name",
       {{"C", "x", 1, hostkit::StatisticsStore::kKindCount, 5},
        {"C", "x total", 2, hostkit::StatisticsStore::kKindCurrent, 6}},
       "vorlyn_c_x_total 5\n",
       "vorlyn_c_x_total 6\n"},
  };
  for (const Case& c : cases) {
    const std::string text = OpenMetricsText(c.items);
    EXPECT_NE(text.find(c.want_line), std::string::npos) << c.name << "\n" << text;
    // Null means the case forbids nothing; it must not reach find, which needs a real string.
    if (c.not_line) {
      EXPECT_EQ(text.find(c.not_line), std::string::npos) << c.name << "\n" << text;
    }
    // The end marker must close the text in each case, with nothing after it.
    EXPECT_TRUE(text.ends_with("# EOF\n")) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::admin
