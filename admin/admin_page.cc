#include "admin/admin_page.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "admin/admin_json.h"
#include "admin/ansi_utf8.h"
#include "admin/html_escape.h"

namespace vorlyn::admin {
namespace {

// Texts from the plug-ins and the log are ANSI; the page is UTF-8.
std::string Html(const std::string& ansi) { return EscapeHtml(AnsiToUtf8(ansi)); }

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string LocalClock(int64_t minute) {
  const std::time_t seconds = static_cast<std::time_t>(minute * 60);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return text;
}

// 1, 2, 5, 10, 20, 50, ...: the smallest at or above value.
int64_t NiceCeiling(int64_t value) {
  int64_t step = 1;
  while (true) {
    for (int64_t m : {1, 2, 5}) {
      if (step * m >= value) return step * m;
    }
    step *= 10;
  }
}

std::string StatisticsTables(const std::vector<hostkit::StatisticsStore::ItemValue>& items) {
  if (items.empty()) return "<p>No statistics yet.</p>\n";
  std::string html;
  std::string category;
  bool open = false;
  for (const hostkit::StatisticsStore::ItemValue& item : items) {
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
  return html + "</tbody></table>\n";
}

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

std::string RenderActivitySvg(const std::vector<MinuteHistory::Counts>& activity,
                              int64_t now_minute) {
  constexpr int kWidth = 760, kHeight = 220;
  constexpr int kLeft = 44, kRight = 12, kTop = 12, kBottom = 26;
  constexpr double kPlotWidth = kWidth - kLeft - kRight;
  constexpr double kPlotHeight = kHeight - kTop - kBottom;
  static constexpr const char* kColours[MinuteHistory::kSeries] = {"#1f6fb4", "#c62828",
                                                                    "#2e7d32"};
  int64_t largest = 0;
  for (const auto& counts : activity) {
    for (int64_t v : counts) largest = std::max(largest, v);
  }
  const int64_t top = NiceCeiling(std::max<int64_t>(largest, 1));
  const size_t n = activity.size();
  const auto x_of = [&](size_t i) {
    return kLeft + (n > 1 ? kPlotWidth * static_cast<double>(i) / static_cast<double>(n - 1) : 0);
  };
  const auto y_of = [&](int64_t v) {
    return kTop + kPlotHeight - kPlotHeight * static_cast<double>(v) / static_cast<double>(top);
  };

  std::string svg = "<svg class=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(kWidth) + "\" height=\"" + std::to_string(kHeight) +
                    "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " +
                    std::to_string(kHeight) + "\" role=\"img\" aria-labelledby=\"plot-title\">\n";
  svg += "<title id=\"plot-title\">Connections, terminated connections and blacklistings per "
         "minute, last 24 hours</title>\n";
  // The scale: 0, the top, and half of it when that is a whole number.
  std::vector<int64_t> marks = {0, top};
  if (top % 2 == 0) marks.push_back(top / 2);
  for (int64_t v : marks) {
    const std::string y = Number(y_of(v));
    svg += "<line class=\"grid\" x1=\"" + std::to_string(kLeft) + "\" y1=\"" + y + "\" x2=\"" +
           std::to_string(kWidth - kRight) + "\" y2=\"" + y +
           "\" stroke=\"#ccc\" stroke-width=\"1\"/>\n";
    svg += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + Number(y_of(v) + 4) +
           "\" text-anchor=\"end\" font-size=\"11\" fill=\"#444\">" + std::to_string(v) +
           "</text>\n";
  }
  // The local time at each full three hours.
  for (size_t i = 0; i < n; ++i) {
    const int64_t minute = now_minute - static_cast<int64_t>(n - 1 - i);
    const std::time_t seconds = static_cast<std::time_t>(minute * 60);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    if (tm.tm_min != 0 || tm.tm_hour % 3 != 0) continue;
    const std::string x = Number(x_of(i));
    svg += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + std::to_string(kTop) + "\" x2=\"" +
           x + "\" y2=\"" + Number(kTop + kPlotHeight) +
           "\" stroke=\"#e4e4e4\" stroke-width=\"1\"/>\n";
    svg += "<text x=\"" + x + "\" y=\"" + std::to_string(kHeight - 8) +
           "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#444\">" + LocalClock(minute) +
           "</text>\n";
  }
  for (size_t s = 0; s < MinuteHistory::kSeries; ++s) {
    svg += "<polyline class=\"series\" data-series=\"" + std::to_string(s) +
           "\" fill=\"none\" stroke=\"" + kColours[s] + "\" stroke-width=\"1.5\" points=\"";
    for (size_t i = 0; i < n; ++i) {
      if (i) svg += ' ';
      svg += Number(x_of(i)) + "," + Number(y_of(activity[i][s]));
    }
    svg += "\"><title>" + EscapeHtml(kActivitySeriesNames[s]) + "</title></polyline>\n";
  }
  // The legend, top left inside the plot.
  for (size_t s = 0; s < MinuteHistory::kSeries; ++s) {
    const int x = kLeft + 10 + static_cast<int>(s) * 170;
    svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kTop + 4) +
           "\" width=\"12\" height=\"4\" fill=\"" + kColours[s] + "\"/>";
    svg += "<text x=\"" + std::to_string(x + 16) + "\" y=\"" + std::to_string(kTop + 10) +
           "\" font-size=\"11\" fill=\"#222\">" + EscapeHtml(kActivitySeriesNames[s]) +
           "</text>\n";
  }
  svg += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) +
         "\" width=\"" + Number(kPlotWidth) + "\" height=\"" + Number(kPlotHeight) +
         "\" fill=\"none\" stroke=\"#888\"/>\n</svg>\n";
  return svg;
}

std::string RenderAdminShell(const std::string& program) {
  const std::string name = EscapeHtml(program);
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>" + name + " admin</title>\n"
         "<link rel=\"stylesheet\" href=\"/admin.css\">\n"
         "<script src=\"/admin.js\" defer></script>\n"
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
  for (size_t i = 0; i < data.configurable.size(); ++i) {
    const std::string name = EscapeHtml(data.configurable[i]);
    html += "<button type=\"button\" class=\"configure\" id=\"configure-" + std::to_string(i) +
            "\" data-daemon=\"" + name + "\">Configure " + name + "</button> ";
  }
  html += "</p>\n<p id=\"dialog-status\" role=\"status\">No dialog open.</p>\n"
          "<div id=\"dialog-host\"></div>\n<ul id=\"error-boxes\"></ul>\n</section>\n";

  html += "<section id=\"activity\"><h2>Activity, per minute, last 24 hours</h2>\n" +
          RenderActivitySvg(data.activity, data.now_minute) + "</section>\n";

  html += "<section id=\"statistics\"><h2>Statistics</h2>\n" +
          StatisticsTables(data.statistics) + "</section>\n";

  html += "<section id=\"handlers-section\"><h2>Event handlers in force</h2>\n"
          "<table id=\"handlers\"><thead><tr><th>#</th><th>Module</th><th>Event</th>"
          "<th>Name</th></tr></thead><tbody>\n" +
          HandlerRows(data.handlers) + "</tbody></table>\n</section>\n";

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
