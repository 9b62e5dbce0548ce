// The plot of the admin page's history: its section of the content and its script
// (/history.js), which draws the plot as SVG from /api/history in the browser: the range
// chosen with buttons, times in the browser's time zone (named under the plot), values shown
// where the pointer is, the refusals stacked as areas beside the lines of the connections.
#ifndef VORLYN_ADMIN_HISTORY_ASSETS_H_
#define VORLYN_ADMIN_HISTORY_ASSETS_H_

namespace vorlyn::admin {

extern const char kHistorySection[];
extern const char kHistoryScript[];
extern const char kHistoryStyle[];

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_HISTORY_ASSETS_H_
