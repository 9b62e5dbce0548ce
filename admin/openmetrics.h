// The statistics items as OpenMetrics text for /metrics: one metric family per item, named
// from its category and label in the usual style (category "Vorlyn", item "SMTP connections":
// vorlyn_smtp_connections_total), count items as counters, current values and peaks as
// gauges. An item whose label ends in " {key=value}" (a key of lower-case letters, digits and
// "_") is a sample of the family named from the rest of its label, with that label: the items
// "zone healthy {zone=a.test}" and "zone healthy {zone=b.test}" of category "DNSBL" give
// vorlyn_dnsbl_zone_healthy{zone="a.test"} and {zone="b.test"}. Pure functions; safe from any
// thread.
#ifndef VORLYN_ADMIN_OPENMETRICS_H_
#define VORLYN_ADMIN_OPENMETRICS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/statistics_store.h"

namespace vorlyn::admin {

inline constexpr const char* kOpenMetricsType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";

// The family name of an item: "vorlyn_" (unless the category starts with it), then the
// category and the label in lower case, other characters as "_", "%" as "percent".
std::string MetricName(const std::string& category, const std::string& label);

// The exposition, ending in "# EOF". A count below 0 (which a counter cannot be) is a gauge;
// a second item with the same category, label and id is left out; an item whose name another
// item has taken gets its id appended.
// A family that does not come from an item: its samples carry labels.
struct MetricFamily {
  std::string name;  // without "_total"
  bool counter = false;
  std::string help;
  // Each sample's labels as name and value (values are escaped here), and its value.
  std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, int64_t>> samples;
};
// The families come first; an item whose name one of them has taken gets its id appended.
std::string OpenMetricsText(const std::vector<hostkit::StatisticsStore::ItemValue>& items,
                            const std::vector<MetricFamily>& families = {});

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_OPENMETRICS_H_
