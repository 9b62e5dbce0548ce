// The server's file descriptor budget. A session holds its socket; while a message arrives it
// holds the message's spool file too, and while the copies are written one copy at a time;
// per-session logs add one each. Beyond that the server needs a fixed reserve (listeners, the
// accepting loop, logs, the admin page, the plug-ins' DNS and callout sockets). At start the
// soft limit is raised as far as the hard limit allows, and a MaxSessions that does not fit is
// refused before anything listens.
#ifndef VORLYN_SMTPD_DESCRIPTOR_LIMIT_H_
#define VORLYN_SMTPD_DESCRIPTOR_LIMIT_H_

#include <cstdint>

namespace vorlyn::smtpd {

struct ServerSettings;

// Descriptors held beside the sessions'.
constexpr int64_t kReservedDescriptors = 64;

// The most descriptors one session holds at once.
int64_t DescriptorsPerSession(const ServerSettings& settings);

struct DescriptorBudget {
  int64_t limit = 0;         // the soft limit now
  int64_t hard_limit = 0;
  int64_t needed = 0;        // for MaxSessions sessions and the reserve
  int64_t max_sessions = 0;  // the most sessions the limit fits
};

// Raises the soft RLIMIT_NOFILE to the hard limit and works out the budget.
DescriptorBudget RaiseDescriptorLimit(const ServerSettings& settings);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_DESCRIPTOR_LIMIT_H_
