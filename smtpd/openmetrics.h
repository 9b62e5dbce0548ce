// The statistics items as OpenMetrics text for /metrics: count items as one counter family,
// current values and peaks as one gauge family, each item a sample labelled with its
// category, label and id. Pure function; safe from any thread.
#ifndef VORLYN_SMTPD_OPENMETRICS_H_
#define VORLYN_SMTPD_OPENMETRICS_H_

#include <string>
#include <vector>

#include "smtpd/statistics_store.h"

namespace vorlyn::smtpd {

inline constexpr const char* kOpenMetricsType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";

// The exposition, ending in "# EOF". A count below 0 (which a counter cannot be) goes to the
// gauge family with kind "count"; a second item with the same category, label and id is left
// out, since samples must differ in their labels.
std::string OpenMetricsText(const std::vector<StatisticsStore::ItemValue>& items);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_OPENMETRICS_H_
