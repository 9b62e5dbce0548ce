// The admin page's HTML, drawn on the server. The page itself is a constant shell that shows
// nothing of the server (it is served to a browser's plain visit, which carries no
// credential); its script fetches the content with the session's credential: the statistics
// tables, the plot's section (drawn by /history.js), the event handlers in force, the daemons that
// can be configured and the tail of the host log. The dialog is drawn by the script from
// /api/dialog. Every text that comes from elsewhere is escaped. Pure functions; safe from any
// thread.
#ifndef VORLYN_ADMIN_ADMIN_PAGE_H_
#define VORLYN_ADMIN_ADMIN_PAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/event_handlers.h"
#include "hostkit/statistics_store.h"

namespace vorlyn::admin {

struct AdminPageData {
  std::string workdir;
  std::vector<hostkit::StatisticsStore::ItemValue> statistics;
  std::vector<hostkit::EventHandlers::Entry> handlers;
  std::vector<std::string> configurable;  // daemons with a CONFIGURE entry
  std::string log_file;
  std::vector<std::string> log_lines;
};

// The shell: title, links, the script and the stylesheet; the content goes into <main>.
std::string RenderAdminShell(const std::string& program);
// The content of <main>, for the shell's script.
std::string RenderAdminContent(const AdminPageData& data);


}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ADMIN_PAGE_H_
