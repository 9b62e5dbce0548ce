/*
 * Checks the rendered HTML and the JSON of dialog state and handlers as plain text, without a
 * server. The HTML tests search for fragments that must or must not appear; the JSON tests compare
 * the whole string, so key order and the values of unset fields are fixed as well.
 */
#include "admin/admin_page.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/admin_json.h"

namespace vorlyn::admin {
namespace {

// Holds a complete tag and the five characters that matter in HTML text and attributes.
constexpr const char* kHostile = "<img src=x onerror=alert(1)>\"'&";
// Must match the output of EscapeHtml() to the letter, including the numeric form of the
// apostrophe, or the count below falls to 0.
constexpr const char* kEscaped = "&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;";

// Every text from elsewhere reaches the page escaped.
TEST(AdminPageTest, OutsideTextsAreEscaped) {
  AdminPageData data;
  data.workdir = std::string("/srv/") + kHostile;
  // The first two fields are category and label; the last, 5, is the value shown.
  data.statistics = {{kHostile, kHostile, 1, hostkit::StatisticsStore::kKindCount, 5}};
  data.configurable = {kHostile};
  data.log_file = kHostile;
  data.log_lines = {kHostile, "plain line"};
  const std::string page = RenderAdminContent(data);
  EXPECT_EQ(page.find("<img"), std::string::npos) << "raw markup from outside";
  EXPECT_EQ(page.find("onerror=alert(1)>"), std::string::npos);
  size_t count = 0;
  // Going on one character later misses nothing and counts nothing twice, as the escaped text
  // cannot overlap itself.
  for (size_t at = page.find(kEscaped); at != std::string::npos; at = page.find(kEscaped, at + 1)) {
    ++count;
  }
  // workdir, category, label, daemon (attribute and button text), log file, log line
  EXPECT_EQ(count, 7u) << page;
  EXPECT_NE(page.find("plain line\n"), std::string::npos);
}

// The shell is what a visit without a credential gets: the program's name and nothing else.
TEST(AdminPageTest, ShellHasNoContent) {
  const std::string shell = RenderAdminShell(kHostile);
  EXPECT_EQ(shell.find("<img"), std::string::npos);
  EXPECT_NE(shell.find(std::string("<title>") + kEscaped + " admin</title>"), std::string::npos);
  EXPECT_NE(shell.find("<main id=\"page\">"), std::string::npos);
  EXPECT_NE(shell.find("<script src=\"/admin.js\" defer></script>"), std::string::npos);
  EXPECT_NE(shell.find("<script src=\"/history.js\" defer></script>"), std::string::npos);
}

// Byte E9 is e-acute in Windows-1252 and becomes the two bytes C3 A9 in UTF-8.
TEST(AdminPageTest, AnsiTextsShowAsUtf8) {
  AdminPageData data;
  data.statistics = {{"Vorlyn", "caf\xe9", 1, hostkit::StatisticsStore::kKindCount, 5}};
  const std::string page = RenderAdminContent(data);
  EXPECT_NE(page.find("<td>caf\xc3\xa9</td><td class=\"num\">5</td>"), std::string::npos);
}

// Between them the two controls show enabled, checked, multiline, centre, notify and frame both
// true and false; isDefault stays false in both. The second leaves its position unset, which must
// come out as zeros.
TEST(AdminPageTest, DialogStateAsJson) {
  AdminDialog::State state;
  state.version = 7;
  state.runs = 1;
  state.open = true;
  state.caption = "Vorlyn Configuration (5% terminated)";
  state.font = "Microsoft Sans Serif";
  state.point_size = 8;
  state.cx = 294;
  state.cy = 207;
  AdminDialog::Control box;
  box.id = 1002;
  box.kind = kControlCheckBox;
  box.text = "Block \"bad\" caf\xe9";
  box.style = kStyleMultiline;
  box.x = 12;
  box.y = 42;
  box.cx = 102;
  box.cy = 18;
  box.checked = true;
  AdminDialog::Control reset;
  reset.id = 105;
  reset.kind = kControlStatic;
  reset.text = "Reset blacklist";
  reset.style = kStyleCentre | kStyleNotify;
  reset.ex_style = kExStyleModalFrame;
  reset.enabled = false;
  state.controls = {box, reset};
  state.error_boxes = {{"System error", "No dialog"}};
  EXPECT_EQ(DialogStateJson(state, "Vorlyn"),
            "{\"version\":7,\"runs\":1,\"open\":true,\"result\":0,\"daemon\":\"Vorlyn\","
            "\"caption\":\"Vorlyn Configuration (5% terminated)\",\"font\":\"Microsoft Sans "
            "Serif\",\"pointSize\":8,\"width\":294,\"height\":207,\"controls\":["
            "{\"id\":1002,\"kind\":\"check\",\"text\":\"Block \\\"bad\\\" caf\xc3\xa9\","
            "\"x\":12,\"y\":42,\"cx\":102,\"cy\":18,\"enabled\":true,\"checked\":true,"
            "\"multiline\":true,\"centre\":false,\"notify\":false,\"frame\":false,"
            "\"isDefault\":false},"
            "{\"id\":105,\"kind\":\"static\",\"text\":\"Reset blacklist\",\"x\":0,\"y\":0,"
            "\"cx\":0,\"cy\":0,\"enabled\":false,\"checked\":false,\"multiline\":false,"
            "\"centre\":true,\"notify\":true,\"frame\":true,\"isDefault\":false}],"
            "\"errorBoxes\":[{\"caption\":\"System error\",\"text\":\"No dialog\"}]}");
}

// The name depends on module and event together: event 1 is "connect" for module 20 but has no
// name for module 7, which gives an empty string, not a missing key. Order is kept.
TEST(AdminPageTest, HandlersAsJson) {
  const std::vector<hostkit::EventHandlers::Entry> entries = {
      {20, 1, nullptr, nullptr}, {20, 3, nullptr, nullptr}, {7, 1, nullptr, nullptr}};
  EXPECT_EQ(HandlersJson(entries),
            "[{\"module\":20,\"event\":1,\"name\":\"connect\"},"
            "{\"module\":20,\"event\":3,\"name\":\"MAIL FROM\"},"
            "{\"module\":7,\"event\":1,\"name\":\"\"}]");
}

}  // namespace
}  // namespace vorlyn::admin
