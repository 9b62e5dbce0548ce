/*
 * Turns a list of readiness conditions into a plain-text HTTP answer, with the status and first
 * line from all of them together and then one line for each.
 */
#include "admin/health.h"

#include "admin/ansi_utf8.h"

namespace vorlyn::admin {

void ReadyAnswer(const std::vector<hostkit::Readiness::Condition>& conditions,
                 HttpResponse& res) {
  const bool ready = hostkit::Readiness::AllReady(conditions);
  res.status = ready ? 200 : 503;
  res.content_type = "text/plain; charset=utf-8";
  res.body = ready ? "ready\n" : "not ready\n";
  for (const hostkit::Readiness::Condition& c : conditions) {
    std::string line = (c.ready ? "ok " : "FAIL ") + c.name;
    if (!c.detail.empty()) line += ": " + c.detail;
    // One line each, whatever a detail holds.
    for (char& ch : line) {
      // A line break inside a detail would otherwise look like another condition.
      if (ch == '\r' || ch == '\n') ch = ' ';
    }
    // The newline comes after the replacement above, which would blank it.
    res.body += AnsiToUtf8(line) + "\n";
  }
}

}  // namespace vorlyn::admin
