/*
 * Builds the admin page's JSON texts by appending to a string. DialogStateJson writes a dialog
 * snapshot with its controls and error boxes, and HandlersJson writes the registered event
 * handlers. Free text goes through JsonString for quoting, dialog text after a conversion from
 * ANSI to UTF-8, while numbers, booleans and the fixed kind names are appended as they are.
 */
#include "smtpd/admin_json.h"

#include "smtpd/ansi_utf8.h"
#include "smtpd/json_text.h"

namespace vorlyn::smtpd {
namespace {

// JSON is UTF-8 text, so the conversion has to come before the quoting.
std::string Text(const std::string& ansi) { return JsonString(AnsiToUtf8(ansi)); }
const char* Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

// The names are literals with no character that needs escaping, which lets DialogStateJson put
// them between quotes directly; a new name must keep to that.
const char* ControlKindName(int32_t kind) {
  switch (kind) {
    case kControlCheckBox: return "check";
    case kControlRadioButton: return "radio";
    case kControlEdit: return "edit";
    case kControlPushButton: return "button";
    case kControlGroupBox: return "group";
    case kControlStatic: return "static";
    default: return "other";
  }
}

const char* EventName(int32_t module, int32_t event) {
  // Event numbers are read as SMTP events for this module alone; with another module the same
  // number gives an empty name.
  if (module != kModuleSmtpServer) return "";
  switch (event) {
    case kEventConnect: return "connect";
    case kEventHelo: return "HELO/EHLO";
    case kEventMailFrom: return "MAIL FROM";
    case kEventRcptTo: return "RCPT TO";
    case kEventData: return "DATA";
    case kEventHeaderLine: return "header line";
    case kEventDataEnd: return "end of data";
    case kEventAuth: return "AUTH";
    case kEventSessionStart: return "session start";
    case kEventClose: return "close";
    default: return "";
  }
}

std::string DialogStateJson(const AdminDialog::State& state, const std::string& daemon) {
  std::string j = "{\"version\":" + std::to_string(state.version) +
                  ",\"runs\":" + std::to_string(state.runs) + ",\"open\":" + Bool(state.open) +
                  ",\"result\":" + std::to_string(state.result) +
                  ",\"daemon\":" + JsonString(daemon) + ",\"caption\":" + Text(state.caption) +
                  ",\"font\":" + Text(state.font) +
                  ",\"pointSize\":" + std::to_string(state.point_size) +
                  ",\"width\":" + std::to_string(state.cx) +
                  ",\"height\":" + std::to_string(state.cy) + ",\"controls\":[";
  for (size_t i = 0; i < state.controls.size(); ++i) {
    const AdminDialog::Control& c = state.controls[i];
    // Style bits are read by control kind: multiline is a different constant for an edit control
    // than for the rest, and centre, notify and isDefault stay false for kinds they do not belong
    // to.
    const bool edit = c.kind == kControlEdit;
    // The comma goes before each element but the first, so none trails and an empty list gives [].
    if (i) j += ',';
    j += "{\"id\":" + std::to_string(c.id) + ",\"kind\":\"" + ControlKindName(c.kind) +
         "\",\"text\":" + Text(c.text) + ",\"x\":" + std::to_string(c.x) +
         ",\"y\":" + std::to_string(c.y) + ",\"cx\":" + std::to_string(c.cx) +
         ",\"cy\":" + std::to_string(c.cy) + ",\"enabled\":" + Bool(c.enabled) +
         ",\"checked\":" + Bool(c.checked) +
         ",\"multiline\":" + Bool(edit ? (c.style & kStyleEditMultiline) != 0
                                       : (c.style & kStyleMultiline) != 0) +
         ",\"centre\":" + Bool(!edit && c.kind == kControlStatic && (c.style & kStyleCentre)) +
         ",\"notify\":" + Bool(c.kind == kControlStatic && (c.style & kStyleNotify)) +
         ",\"frame\":" + Bool((c.ex_style & (kExStyleClientEdge | kExStyleModalFrame)) != 0) +
         ",\"isDefault\":" +
         Bool(c.kind == kControlPushButton && (c.style & kStyleDefaultButton)) + "}";
  }
  j += "],\"errorBoxes\":[";
  for (size_t i = 0; i < state.error_boxes.size(); ++i) {
    if (i) j += ',';
    j += "{\"caption\":" + Text(state.error_boxes[i].caption) +
         ",\"text\":" + Text(state.error_boxes[i].text) + "}";
  }
  return j + "]}";
}

// Entries keep their order; one that EventName does not know still appears, with its numbers and
// an empty name.
std::string HandlersJson(const std::vector<EventHandlers::Entry>& entries) {
  std::string j = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) j += ',';
    j += "{\"module\":" + std::to_string(entries[i].module) +
         ",\"event\":" + std::to_string(entries[i].event) +
         ",\"name\":" + JsonString(EventName(entries[i].module, entries[i].event)) + "}";
  }
  return j + "]";
}

}  // namespace vorlyn::smtpd
