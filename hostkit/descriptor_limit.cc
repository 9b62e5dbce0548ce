/*
 * Raises the soft descriptor limit and works out how many sessions fit. If the limit cannot be
 * read it stays 0, which gives 0 sessions.
 */
#include "hostkit/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace vorlyn::hostkit {

DescriptorBudget RaiseDescriptorLimit(int64_t sessions, int64_t per_session) {
  DescriptorBudget budget;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    if (limit.rlim_cur != limit.rlim_max) {
      rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Stands in for "unlimited" and caps larger values, so the signed arithmetic below has a
    // finite number.
    constexpr int64_t kHuge = int64_t{1} << 40;
    auto value = [&](rlim_t v) {
      return v == RLIM_INFINITY ? kHuge : static_cast<int64_t>(std::min<rlim_t>(v, kHuge));
    };
    budget.limit = value(limit.rlim_cur);
    budget.hard_limit = value(limit.rlim_max);
  }
  per_session = std::max<int64_t>(1, per_session);
  budget.needed = sessions * per_session + kReservedDescriptors;
  // A limit of 1024 at 3 per session gives (1024 - 64) / 3 = 320.
  budget.max_sessions = std::max<int64_t>(0, (budget.limit - kReservedDescriptors) / per_session);
  return budget;
}

}  // namespace vorlyn::hostkit
