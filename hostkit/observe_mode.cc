/*
 * Turns a refusal into a log line and a counter id for the caller to use in place of carrying it
 * out. AddItems registers three counters at consecutive ids and Observe picks from the same three,
 * so their offsets must change together.
 */
#include "hostkit/observe_mode.h"

#include "abi/host_interface.h"

namespace vorlyn::hostkit {

void ObserveMode::AddItems(StatisticsStore& stats, int32_t category) const {
  stats.AddItem(category, "Observed refusals (-1)", first_item_, StatisticsStore::kKindCount);
  stats.AddItem(category, "Observed drops (-2)", first_item_ + 1, StatisticsStore::kKindCount);
  stats.AddItem(category, "Observed drops with blacklisting (-3)", first_item_ + 2,
                StatisticsStore::kKindCount);
}

std::optional<ObservedVerdict> ObserveMode::Observe(int32_t verdict,
                                                    std::string_view reply) const {
  if (!enabled_ || verdict >= 0) return std::nullopt;
  // Both servers carry out a verdict below -3 as a drop; it is counted as one.
  const int32_t offset = verdict == kVerdictRefuse ? 0 : verdict == kVerdictDropBlacklist ? 2 : 1;
  ObservedVerdict out;
  // With first_item_ 20, verdict -1 gives 20, -2 gives 21, -3 gives 22 and -9 gives 21.
  out.item = first_item_ + offset;
  out.line = "observe: verdict " + std::to_string(verdict) + " carried out as continue: " +
             std::string(reply);
  return out;
}

}  // namespace vorlyn::hostkit
