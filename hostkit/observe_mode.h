// Observe mode: a site watches what the handlers would refuse before it lets them refuse.
// Every refusal a handler gives (-1, -2, -3) is carried out as "continue": the session's log
// gets the verdict with the reply the client would have had, and the front end counts it by
// kind in its statistics category. Nothing is blacklisted; header lines the handlers add are
// still added. Both servers use it the same way: at each verdict, ask Observe() first.
#ifndef VORLYN_HOSTKIT_OBSERVE_MODE_H_
#define VORLYN_HOSTKIT_OBSERVE_MODE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostkit/statistics_store.h"

namespace vorlyn::hostkit {

// A verdict observed and not carried out.
struct ObservedVerdict {
  int32_t item = 0;   // the statistics item of its kind
  std::string line;   // for the session log (kind '-')
};

class ObserveMode {
 public:
  // first_item: the id of the counter for -1; -2 and -3 take the next two ids.
  ObserveMode(bool enabled, int32_t first_item) : enabled_(enabled), first_item_(first_item) {}

  bool enabled() const { return enabled_; }

  // Adds the three counters to the front end's category (also when observe mode is off, so
  // that the statistics file keeps one layout).
  void AddItems(StatisticsStore& stats, int32_t category) const;

  // In observe mode, for a refusal: what to log and count; the front end then goes on as for
  // verdict 0. nullopt when the verdict is to be carried out (observe mode off, or verdict 0 or
  // above). reply: the reply the client would have had.
  std::optional<ObservedVerdict> Observe(int32_t verdict, std::string_view reply) const;

 private:
  bool enabled_;
  int32_t first_item_;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_OBSERVE_MODE_H_
