// The answers of /readyz: 200 "ready" when every condition holds, else 503 "not ready"; each
// condition follows on a line of its own ("ok name: detail" or "FAIL name: detail"), so that
// the administrator sees what waits. Pure function; safe from any thread.
#ifndef VORLYN_ADMIN_HEALTH_H_
#define VORLYN_ADMIN_HEALTH_H_

#include <vector>

#include "admin/admin_http.h"
#include "hostkit/readiness.h"

namespace vorlyn::admin {

void ReadyAnswer(const std::vector<hostkit::Readiness::Condition>& conditions,
                 HttpResponse& res);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_HEALTH_H_
