// A server's file descriptor budget: each session holds a few descriptors at most, and beside
// the sessions' the server needs a fixed reserve (listeners, the accepting loop, logs, the
// admin page, the plug-ins' DNS and callout sockets). At start the soft limit is raised as far
// as the hard limit allows, and the budget says how many sessions the limit fits.
#ifndef VORLYN_HOSTKIT_DESCRIPTOR_LIMIT_H_
#define VORLYN_HOSTKIT_DESCRIPTOR_LIMIT_H_

#include <cstdint>

namespace vorlyn::hostkit {

// Descriptors held beside the sessions'.
constexpr int64_t kReservedDescriptors = 64;

struct DescriptorBudget {
  int64_t limit = 0;         // the soft limit now
  int64_t hard_limit = 0;
  int64_t needed = 0;        // for the sessions asked for and the reserve
  int64_t max_sessions = 0;  // the most sessions the limit fits
};

// Raises the soft RLIMIT_NOFILE to the hard limit and works out the budget for `sessions`
// sessions that hold at most `per_session` descriptors each.
DescriptorBudget RaiseDescriptorLimit(int64_t sessions, int64_t per_session);

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_DESCRIPTOR_LIMIT_H_
