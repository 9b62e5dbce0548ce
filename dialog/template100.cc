/*
 * Constant data for one dialog: a table of control rows and the template record that points at it.
 * A row gives id, kind, text, style and extended style, then x, y, width and height. The group box
 * and the filter hint both carry -1, so an id lookup cannot tell them apart.
 */
#include "dialog/template100.h"

namespace vorlyn::dialog {
namespace {

constexpr uint32_t kTab = kStyleTabStop;
// For check boxes whose text needs more than one line; their rows are 18 to 24 units high, while
// the one-line filter box is 12 and takes kTab alone.
constexpr uint32_t kBoxLines = kStyleMultiline | kTab;
constexpr uint32_t kEditStyle = kStyleEditMultiline | kStyleEditWantReturn |
                                kStyleEditAutoHScroll | kStyleHScroll | kStyleVScroll | kTab;

// In template order.
constexpr DialogControl kControls[] = {
    {kIdSubjectFilter, kControlCheckBox, "Use \"Subject\" filter", kTab, 0, 12, 24, 81, 12},
    {kIdBadLocalSender, kControlCheckBox, "Block messages with bad local sender address",
     kBoxLines, 0, 12, 42, 102, 18},
    {kIdIdenticalAddress, kControlCheckBox, "Tag messages with identical MAIL FROM and RCPT TO",
     kBoxLines, 0, 12, 60, 102, 24},
    {kIdMassMailing, kControlCheckBox, "Stop mass mailings with big attachments", kBoxLines, 0,
     12, 84, 102, 21},
    {kIdCharset, kControlCheckBox, "Tag messages with Big5 or GB2312 charset in \"Subject\"",
     kBoxLines, 0, 12, 105, 102, 24},
    {kIdDdos, kControlCheckBox, "Allow daemon to blacklist suspected DDoS hosts", kBoxLines, 0,
     12, 129, 102, 18},
    {kIdStatsNone, kControlRadioButton, "None", kTab, 0, 11, 165, 27, 9},
    {kIdStatsBasic, kControlRadioButton, "Basic", kTab, 0, 45, 165, 27, 9},
    {kIdStatsDetails, kControlRadioButton, "Details", kTab, 0, 80, 165, 33, 9},
    {kIdSignatures, kControlEdit, "", kEditStyle, kExStyleClientEdge, 129, 33, 156, 150},
    {kIdApply, kControlPushButton, "Apply", kTab, 0, 129, 186, 48, 12},
    {kIdSave, kControlPushButton, "Save", kTab, 0, 183, 186, 48, 12},
    {-1, kControlGroupBox, "Options", 0, 0, 3, 6, 120, 174},
    {kIdDone, kControlPushButton, "Done", kTab, 0, 237, 186, 48, 12},
    {-1, kControlStatic, "\"Subject\" filter:\r\nEnter one text pattern per line.", kStyleGroup,
     0, 129, 12, 129, 15},
    {kIdStatsLabel, kControlStatic, "Statistics:", 0, 0, 12, 153, 84, 9},
    {kIdReset, kControlStatic, "Reset blacklist", kStyleCentre | kStyleNotify,
     kExStyleModalFrame, 15, 189, 54, 9},
};

}  // namespace

// The count is computed from the array, so a row added above is included without a second edit; it
// is 17 now. The extern declaration in the header gives this const object external linkage.
const DialogTemplate kTemplate100 = {
    100, "Vorlyn Configuration", "Microsoft Sans Serif", 8, 294, 207,
    static_cast<int32_t>(sizeof kControls / sizeof kControls[0]), kControls};

}  // namespace vorlyn::dialog
