/*
 * Checks the rendered text in two ways: one exact comparison of a whole exposition, and a table of
 * unusual items tested by searching for fragments. The exact test pins headers, order and label
 * layout, so a change of format shows up there first.
 */
#include "smtpd/openmetrics.h"

#include <gtest/gtest.h>

namespace vorlyn::smtpd {
namespace {

using Item = StatisticsStore::ItemValue;

// The input mixes kinds on purpose: count, current, peak, count. Both counts (12 and 4) must come
// out first under the counter header, then the current value 3 and the peak 7 under the gauge
// header, each group in input order.
TEST(OpenMetricsTest, CountersAndGaugesInTwoFamilies) {
  const std::vector<Item> items = {
      {"Vorlyn", "SMTP connections", 100, StatisticsStore::kKindCount, 12},
      {"Vorlyn", "SMTP connections per hour", 101, StatisticsStore::kKindCurrent, 3},
      {"Vorlyn", "SMTP connections per hour - peak", 102, StatisticsStore::kKindPeak, 7},
      {"vorlyn-smtpd", "Sessions", 1, StatisticsStore::kKindCount, 4},
  };
  EXPECT_EQ(OpenMetricsText(items),
            "# TYPE vorlyn_smtpd_statistic_count counter\n"
            "# HELP vorlyn_smtpd_statistic_count Statistics items that count events.\n"
            "vorlyn_smtpd_statistic_count_total{category=\"Vorlyn\",item=\"SMTP connections\","
            "id=\"100\"} 12\n"
            "vorlyn_smtpd_statistic_count_total{category=\"vorlyn-smtpd\",item=\"Sessions\","
            "id=\"1\"} 4\n"
            "# TYPE vorlyn_smtpd_statistic gauge\n"
            "# HELP vorlyn_smtpd_statistic Statistics items that hold a current value or a "
            "peak.\n"
            "vorlyn_smtpd_statistic{category=\"Vorlyn\",item=\"SMTP connections per hour\","
            "id=\"101\",kind=\"current\"} 3\n"
            "vorlyn_smtpd_statistic{category=\"Vorlyn\",item=\"SMTP connections per hour - "
            "peak\",id=\"102\",kind=\"peak\"} 7\n"
            "# EOF\n");
}

// Each case gives a fragment that must appear and, where a wrong result would have a known form,
// one that must not. With the values 5 and 9 under equal labels, finding 5 and missing 9 shows
// that the first item is kept.
TEST(OpenMetricsTest, OddItems) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    const char* want_line;  // a line the text must hold
    const char* not_line;   // a line it must not hold
  } cases[] = {
      {"quotes and backslashes in a label are escaped",
       {{"C", "say \"hi\" \\o/", 1, StatisticsStore::kKindCount, 1}},
       "vorlyn_smtpd_statistic_count_total{category=\"C\",item=\"say \\\"hi\\\" \\\\o/\","
       "id=\"1\"} 1\n",
       nullptr},
      {"ANSI label text becomes UTF-8",
       {{"C", "caf\xe9", 1, StatisticsStore::kKindCount, 1}},
       "item=\"caf\xc3\xa9\"",
       nullptr},
      {"a negative count is a gauge",
       {{"C", "Odd", 1, StatisticsStore::kKindCount, -2}},
       "vorlyn_smtpd_statistic{category=\"C\",item=\"Odd\",id=\"1\",kind=\"count\"} -2\n",
       "vorlyn_smtpd_statistic_count_total{category=\"C\",item=\"Odd\""},
      {"a second item with the same labels is left out",
       {{"C", "Twice", 1, StatisticsStore::kKindCount, 5},
        {"C", "Twice", 1, StatisticsStore::kKindCount, 9}},
       "item=\"Twice\",id=\"1\"} 5\n",
       "item=\"Twice\",id=\"1\"} 9\n"},
  };
  for (const Case& c : cases) {
    const std::string text = OpenMetricsText(c.items);
    EXPECT_NE(text.find(c.want_line), std::string::npos) << c.name << "\n" << text;
    // Null means the case has no forbidden text.
    if (c.not_line) {
      EXPECT_EQ(text.find(c.not_line), std::string::npos) << c.name << "\n" << text;
    }
    // The end marker must be last whatever the items are, since a reader takes a text without it
    // as cut short.
    EXPECT_TRUE(text.ends_with("# EOF\n")) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::smtpd
