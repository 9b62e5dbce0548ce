/*
 * Renders statistics items in one pass, sorting the samples into two strings that are joined under
 * their family headers at the end. OpenMetrics wants the samples of a family together, while the
 * items may come in mixed order.
 */
#include "smtpd/openmetrics.h"

#include <set>
#include <tuple>

#include "smtpd/ansi_utf8.h"

namespace vorlyn::smtpd {
namespace {

constexpr const char* kCounter = "vorlyn_smtpd_statistic_count";
constexpr const char* kGauge = "vorlyn_smtpd_statistic";

// Converts before escaping: bytes of a multi-byte UTF-8 character are 0x80 or above, so the
// comparisons cannot hit the middle of one.
std::string LabelValue(const std::string& ansi) {
  std::string out;
  for (char c : AnsiToUtf8(ansi)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Labels(const StatisticsStore::ItemValue& item, const char* kind) {
  std::string text = "{category=\"" + LabelValue(item.category) + "\",item=\"" +
                     LabelValue(item.label) + "\",id=\"" + std::to_string(item.id) + "\"";
  if (kind) text += std::string(",kind=\"") + kind + "\"";
  return text + "}";
}

const char* KindName(int32_t kind) {
  switch (kind) {
    case StatisticsStore::kKindCount: return "count";
    case StatisticsStore::kKindPeak: return "peak";
    default: return "current";
  }
}

}  // namespace

std::string OpenMetricsText(const std::vector<StatisticsStore::ItemValue>& items) {
  std::set<std::tuple<std::string, std::string, int32_t>> seen;
  std::string counters;
  std::string gauges;
  for (const StatisticsStore::ItemValue& item : items) {
    // The kind is not part of the key, so the first item wins even if a later one differs only in
    // kind.
    if (!seen.emplace(item.category, item.label, item.id).second) continue;
    const std::string value = std::to_string(item.value);
    if (item.kind == StatisticsStore::kKindCount && item.value >= 0) {
      // The sample name carries "_total" while the TYPE and HELP lines use the bare family name,
      // as OpenMetrics requires for counters.
      counters += std::string(kCounter) + "_total" + Labels(item, nullptr) + " " + value + "\n";
    } else {
      gauges += std::string(kGauge) + Labels(item, KindName(item.kind)) + " " + value + "\n";
    }
  }
  std::string text;
  text += std::string("# TYPE ") + kCounter + " counter\n";
  text += std::string("# HELP ") + kCounter + " Statistics items that count events.\n";
  text += counters;
  text += std::string("# TYPE ") + kGauge + " gauge\n";
  text += std::string("# HELP ") + kGauge +
          " Statistics items that hold a current value or a peak.\n";
  text += gauges;
  text += "# EOF\n";
  return text;
}

}  // namespace vorlyn::smtpd
