// The admin page's decisions and blacklists: what the host refused and why, and who is on its
// short-term blacklist, with removal. Routes on the page's HTTP server, behind its gate (the
// token or a page session, and the cross-site check for POSTs):
//   GET  /api/decisions   filters client, sender, recipient, rule, kind, from, to (ms since
//                         1970), q (search, a reference too), limit (1 to 1000; default 100)
//   GET  /api/blacklists  the live listings, soonest expiry first, with the rule that added
//                         each when the decisions still show it
//   POST /api/blacklists/remove  address=<client or listing>
//   POST /api/blacklists/clear
#ifndef VORLYN_ADMIN_DECISIONS_API_H_
#define VORLYN_ADMIN_DECISIONS_API_H_

#include <cstdint>
#include <string>

#include "admin/admin_http.h"
#include "hostkit/decision_log.h"
#include "hostkit/host_log.h"
#include "hostkit/short_term_blacklist.h"

namespace vorlyn::admin {

struct DecisionsApiEnvironment {
  hostkit::DecisionLog* decisions = nullptr;      // null: the lists are empty
  hostkit::ShortTermBlacklist* blacklist = nullptr;  // null: no blacklist is shown
  hostkit::HostLog* log = nullptr;                // removals are logged here
  std::string program = "vorlyn-smtpd";
};

// The listings shown at most.
constexpr size_t kMaxListingsShown = 1000;

void AddDecisionRoutes(HttpServer& http, DecisionsApiEnvironment env);

// The exception a host takes for a client: the "Exempt" line of its settings file.
std::string ExemptLine(const std::string& program, const std::string& client);

// Exposed for tests. now_ms: the wall clock; steady_ms: the clock the blacklist runs on.
std::string DecisionsJson(const hostkit::DecisionLog::Page& page, size_t capacity,
                          const std::string& program);
std::string BlacklistsJson(const hostkit::ShortTermBlacklist& blacklist,
                           const hostkit::DecisionLog* decisions, const std::string& program,
                           int64_t now_ms, uint64_t steady_ms);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_DECISIONS_API_H_
