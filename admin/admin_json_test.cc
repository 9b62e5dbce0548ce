#include "admin/admin_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vorlyn::admin {
namespace {

// Texts from a daemon reach the page's script as JSON: whatever bytes they hold, the answer
// must parse and give the text back (ANSI as UTF-8; bytes that are no text as U+FFFD).
TEST(AdminJsonTest, AnyTextParsesBackToItself) {
  struct Case {
    const char* name;
    std::string text;     // as the daemon gave it (Windows-1252)
    std::string daemon;   // as daemon.ini names it (bytes)
    std::string want_text;
    std::string want_daemon;
  } cases[] = {
      {"quotes and backslash", "\"a\\b\"", "V", "\"a\\b\"", "V"},
      {"line ends and controls", std::string("a\r\n\x01\x1f\x7f", 6), "V",
       std::string("a\r\n\x01\x1f\x7f", 6), "V"},
      {"NUL", std::string("a\0b", 3), "V", std::string("a\0b", 3), "V"},
      {"script end tag", "</script>", "V", "</script>", "V"},
      {"ANSI letters", "caf\xe9 \x80", "V", "caf\xc3\xa9 \xe2\x82\xac", "V"},
      {"daemon name not UTF-8", "x", "a\x80z", "x", "a\xef\xbf\xbdz"},
  };
  for (const Case& c : cases) {
    AdminDialog::State state;
    AdminDialog::Control control;
    control.kind = kControlEdit;
    control.text = c.text;
    state.controls = {control};
    const std::string text = DialogStateJson(state, c.daemon);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << c.name << ": " << text;
    EXPECT_EQ(parsed["controls"][0]["text"], c.want_text) << c.name;
    EXPECT_EQ(parsed["daemon"], c.want_daemon) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::admin
