// The plot's ranges and the history as JSON for the page's script (/api/history). Pure
// functions; safe from any thread.
#ifndef VORLYN_ADMIN_HISTORY_VIEW_H_
#define VORLYN_ADMIN_HISTORY_VIEW_H_

#include <cstdint>
#include <string>

#include "admin/history_store.h"

namespace vorlyn::admin {

struct HistoryRange {
  const char* name;  // "1h", "6h", "24h", "7d", "90d"
  int64_t step;      // minutes per value
  int64_t steps;
};
// The range of that name; null for another text.
const HistoryRange* FindHistoryRange(const std::string& name);

// {"range", "now" (minutes since the epoch), "first", "step", "series": [{key, name,
// refusal}], "values": [[one count per series] per step, oldest first]}.
std::string HistoryJson(const HistoryRange& range, int64_t now, const HistoryStore::Window& w);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_HISTORY_VIEW_H_
