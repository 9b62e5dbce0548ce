/*
 * Compares the configuration dialog's template with an independent copy of its values, held in the
 * test as literals. The header values and the count are checked first, then the controls are
 * matched by position, so swapping two rows fails even if their contents are unchanged. Tab stops
 * have no column and are derived from the control's kind.
 */
#include "dialog/template100.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::dialog {
namespace {

TEST(Template100, ControlsInTemplateOrder) {
  struct Row {
    int32_t id;
    int32_t kind;
    const char* text;
    int16_t x, y, cx, cy;
  };
  // Ids are written as numbers, not as the header's names, so renumbering an id there fails here.
  // Styles are left out apart from the tab stop.
  const Row rows[] = {
      {1001, kControlCheckBox, "Use \"Subject\" filter", 12, 24, 81, 12},
      {1002, kControlCheckBox, "Block messages with bad local sender address", 12, 42, 102, 18},
      {1003, kControlCheckBox, "Tag messages with identical MAIL FROM and RCPT TO", 12, 60, 102,
       24},
      {1004, kControlCheckBox, "Stop mass mailings with big attachments", 12, 84, 102, 21},
      {1005, kControlCheckBox, "Tag messages with Big5 or GB2312 charset in \"Subject\"", 12, 105,
       102, 24},
      {1007, kControlCheckBox, "Allow daemon to blacklist suspected DDoS hosts", 12, 129, 102,
       18},
      {101, kControlRadioButton, "None", 11, 165, 27, 9},
      {102, kControlRadioButton, "Basic", 45, 165, 27, 9},
      {103, kControlRadioButton, "Details", 80, 165, 33, 9},
      {106, kControlEdit, "", 129, 33, 156, 150},
      {3, kControlPushButton, "Apply", 129, 186, 48, 12},
      {1, kControlPushButton, "Save", 183, 186, 48, 12},
      {-1, kControlGroupBox, "Options", 3, 6, 120, 174},
      {2, kControlPushButton, "Done", 237, 186, 48, 12},
      {-1, kControlStatic, "\"Subject\" filter:\r\nEnter one text pattern per line.", 129, 12,
       129, 15},
      {104, kControlStatic, "Statistics:", 12, 153, 84, 9},
      {105, kControlStatic, "Reset blacklist", 15, 189, 54, 9},
  };
  EXPECT_EQ(kTemplate100.id, 100);
  EXPECT_STREQ(kTemplate100.caption, "Vorlyn Configuration");
  EXPECT_EQ(kTemplate100.cx, 294);
  EXPECT_EQ(kTemplate100.cy, 207);
  // This has to stop the test: the loop indexes the template's array up to the size of rows, and a
  // shorter array would be read past its end.
  ASSERT_EQ(kTemplate100.control_count, static_cast<int32_t>(std::size(rows)));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const DialogControl& c = kTemplate100.controls[i];
    const Row& want = rows[i];
    SCOPED_TRACE(want.text);
    EXPECT_EQ(c.id, want.id);
    EXPECT_EQ(c.kind, want.kind);
    // Wrapping one side in std::string compares characters; two plain pointers would be compared
    // by address.
    EXPECT_EQ(std::string(c.text), want.text);
    EXPECT_EQ(c.x, want.x);
    EXPECT_EQ(c.y, want.y);
    EXPECT_EQ(c.cx, want.cx);
    EXPECT_EQ(c.cy, want.cy);
    // Masks out the one bit, so other styles do not matter: "Reset blacklist" has centre and
    // notify styles but still counts as no tab stop.
    const bool tab_stop = (c.style & kStyleTabStop) != 0;
    EXPECT_EQ(tab_stop, c.kind != kControlGroupBox && c.kind != kControlStatic);
  }
}

}  // namespace
}  // namespace vorlyn::dialog
