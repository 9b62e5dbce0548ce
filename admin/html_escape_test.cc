/*
 * Checks that EscapeHtml() turns markup characters into entities and leaves other text, line ends
 * and UTF-8 bytes included, as it is.
 */
#include "admin/html_escape.h"

#include <gtest/gtest.h>

namespace vorlyn::admin {
namespace {

// Text that already looks like an entity is escaped again, so "&lt;" becomes "&amp;lt;" and the
// page shows it as written.
TEST(HtmlEscapeTest, MarkupCharactersBecomeEntities) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"plain", "SMTP connections", "SMTP connections"},
      {"empty", "", ""},
      {"script tag", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"attribute break-out", "\" onclick=\"x", "&quot; onclick=&quot;x"},
      {"single quote", "it's", "it&#39;s"},
      {"ampersand first", "&lt;", "&amp;lt;"},
      {"utf-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"control characters kept", "a\r\nb\tc", "a\r\nb\tc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeHtml(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::admin
