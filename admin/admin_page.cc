/*
 * Builds the admin page's HTML as strings from the data handed in, with no state and no I/O.
 * RenderAdminShell() gives the fixed frame, RenderAdminContent() the sections that go inside it,
 * with StatisticsTables() and HandlerRows() filling the tables. Item names and log lines go
 * through Html(), which converts from ANSI before escaping; paths, daemon names and event names
 * are escaped as they are.
 */
#include "admin/admin_page.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "admin/admin_json.h"
#include "admin/ansi_utf8.h"
#include "admin/history_assets.h"
#include "admin/html_escape.h"

namespace vorlyn::admin {
namespace {

// Texts from the plug-ins and the log are ANSI; the page is UTF-8.
std::string Html(const std::string& ansi) { return EscapeHtml(AnsiToUtf8(ansi)); }

// Starts a new table whenever the category differs from the previous item's, so items of one
// category must be adjacent: categories A, A, B give two tables, A, B, A give three.
std::string StatisticsTables(const std::vector<hostkit::StatisticsStore::ItemValue>& items) {
  if (items.empty()) return "<p>No statistics yet.</p>\n";
  std::string html;
  std::string category;
  bool open = false;
  for (const hostkit::StatisticsStore::ItemValue& item : items) {
    // Without open, a first category that is the empty string would equal the initial value and
    // its rows would stand outside a table.
    if (!open || item.category != category) {
      if (open) html += "</tbody></table>\n";
      category = item.category;
      open = true;
      html += "<table class=\"stats\"><caption>" + Html(category) +
              "</caption><thead><tr><th>Item</th><th>Value</th></tr></thead><tbody>\n";
    }
    html += "<tr><td>" + Html(item.label) + "</td><td class=\"num\">" +
            std::to_string(item.value) + "</td></tr>\n";
  }
  // The early return for no items means that a table is open here.
  return html + "</tbody></table>\n";
}

// Rows are numbered from 1 in the order of entries; an empty list leaves the table with its head
// alone.
std::string HandlerRows(const std::vector<hostkit::EventHandlers::Entry>& entries) {
  std::string html;
  for (size_t i = 0; i < entries.size(); ++i) {
    html += "<tr><td class=\"num\">" + std::to_string(i + 1) + "</td><td class=\"num\">" +
            std::to_string(entries[i].module) + "</td><td class=\"num\">" +
            std::to_string(entries[i].event) + "</td><td>" +
            EscapeHtml(EventName(entries[i].module, entries[i].event)) + "</td></tr>\n";
  }
  return html;
}

}  // namespace

// The scripts are deferred, so they run in this order once the main element exists.
std::string RenderAdminShell(const std::string& program) {
  const std::string name = EscapeHtml(program);
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>" + name + " admin</title>\n"
         "<link rel=\"stylesheet\" href=\"/admin.css\">\n"
         "<script src=\"/admin.js\" defer></script>\n"
         "<script src=\"/history.js\" defer></script>\n"
         // Decisions and blacklists (decisions_assets.h).
         "<link rel=\"stylesheet\" href=\"/decisions.css\">\n"
         "<script src=\"/decisions.js\" defer></script>\n</head>\n<body>\n"
         "<header><h1>" + name + "</h1><p><a href=\"/\">Refresh</a> &middot; "
         "<a href=\"/metrics\" id=\"metrics-link\">Metrics</a></p></header>\n"
         "<main id=\"page\"><p id=\"access\" role=\"status\">Loading&hellip;</p>"
         "<noscript><p>The page needs its script.</p></noscript></main>\n</body>\n</html>\n";
}

std::string RenderAdminContent(const AdminPageData& data) {
  std::string html = "<p id=\"where\">Working folder <code>" + EscapeHtml(data.workdir) +
                     "</code></p>\n";
  html += "<section id=\"configuration\"><h2>Configuration</h2>\n<p id=\"daemons\">";
  if (data.configurable.empty()) html += "No running daemon has a configuration dialog.";
  // The index keeps the button ids distinct whatever the names hold. The name itself travels in a
  // double-quoted attribute, so EscapeHtml() must cover quotes as well as angle brackets.
  for (size_t i = 0; i < data.configurable.size(); ++i) {
    const std::string name = EscapeHtml(data.configurable[i]);
    html += "<button type=\"button\" class=\"configure\" id=\"configure-" + std::to_string(i) +
            "\" data-daemon=\"" + name + "\">Configure " + name + "</button> ";
  }
  html += "</p>\n<p id=\"dialog-status\" role=\"status\">No dialog open.</p>\n"
          "<div id=\"dialog-host\"></div>\n<ul id=\"error-boxes\"></ul>\n</section>\n";

  // Constant markup, inserted without escaping.
  html += kHistorySection;

  html += "<section id=\"statistics\"><h2>Statistics</h2>\n" +
          StatisticsTables(data.statistics) + "</section>\n";

  html += "<section id=\"handlers-section\"><h2>Event handlers in force</h2>\n"
          "<table id=\"handlers\"><thead><tr><th>#</th><th>Module</th><th>Event</th>"
          "<th>Name</th></tr></thead><tbody>\n" +
          HandlerRows(data.handlers) + "</tbody></table>\n</section>\n";

  // The number is how many lines were handed in, not the limit they were read with.
  html += "<section id=\"log-section\"><h2>Log <small><code>" + EscapeHtml(data.log_file) +
          "</code>, last " + std::to_string(data.log_lines.size()) +
          " lines</small></h2>\n<pre id=\"log\">";
  for (const std::string& line : data.log_lines) html += Html(line) + "\n";
  html += "</pre>\n</section>\n";
  html += "<section id=\"metrics-section\" hidden><h2>Metrics</h2>\n<pre id=\"metrics\"></pre>\n"
          "</section>\n";
  return html;
}

}  // namespace vorlyn::admin
