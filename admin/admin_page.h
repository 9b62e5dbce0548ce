// The admin page's HTML, drawn on the server. The page itself is a constant shell that shows
// nothing of the server (it is served to a browser's plain visit, which carries no
// credential); its script fetches the content with the session's credential: the statistics
// tables, the plot of the last 24 hours (SVG), the event handlers in force, the daemons that
// can be configured and the tail of the host log. The dialog is drawn by the script from
// /api/dialog. Every text that comes from elsewhere is escaped. Pure functions; safe from any
// thread.
#ifndef VORLYN_ADMIN_ADMIN_PAGE_H_
#define VORLYN_ADMIN_ADMIN_PAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "admin/minute_history.h"
#include "hostkit/event_handlers.h"
#include "hostkit/statistics_store.h"

namespace vorlyn::admin {

// The plotted series, in the order of MinuteHistory's counts.
inline constexpr const char* kActivitySeriesNames[MinuteHistory::kSeries] = {
    "Connections", "Terminated connections", "Blacklistings"};

struct AdminPageData {
  std::string workdir;
  std::vector<hostkit::StatisticsStore::ItemValue> statistics;
  std::vector<MinuteHistory::Counts> activity;  // oldest first, the last minute is now_minute
  int64_t now_minute = 0;                       // minutes since the epoch
  std::vector<hostkit::EventHandlers::Entry> handlers;
  std::vector<std::string> configurable;  // daemons with a CONFIGURE entry
  std::string log_file;
  std::vector<std::string> log_lines;
};

// The shell: title, links, the script and the stylesheet; the content goes into <main>.
std::string RenderAdminShell(const std::string& program);
// The content of <main>, for the shell's script.
std::string RenderAdminContent(const AdminPageData& data);

// The plot: one polyline per series over the minutes of the window, a scale from 0 to the
// largest minute count, and the local time every three hours.
std::string RenderActivitySvg(const std::vector<MinuteHistory::Counts>& activity,
                              int64_t now_minute);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ADMIN_PAGE_H_
