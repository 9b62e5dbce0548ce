/*
 * Turns a snapshot of the configuration dialog and the list of handler registrations into compact
 * JSON text. Dialog and error box texts are converted from ANSI to UTF-8 as they go in, while the
 * daemon name goes in as raw bytes and is repaired only when Dump writes the text. Keys come out
 * in the order in which they are written here, because the ordered JSON type is used.
 */
#include "admin/admin_json.h"

#include <nlohmann/json.hpp>

#include "admin/ansi_utf8.h"

namespace vorlyn::admin {
namespace {

using json = nlohmann::ordered_json;

// Compact text; a byte that is not valid UTF-8 (the daemon's name comes from daemon.ini)
// becomes U+FFFD instead of an exception.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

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

// An event number has a meaning only within its module, so the module is tested first: event 1 of
// module 20 is "connect", but event 1 of module 7 gives an empty name.
const char* EventName(int32_t module, int32_t event) {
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
  json controls = json::array();
  for (const AdminDialog::Control& c : state.controls) {
    // Style bits are read according to the kind. Edits have a multiline bit of their own, and
    // centre, notify and isDefault stay false for kinds they do not belong to, whatever bits are
    // set.
    const bool edit = c.kind == kControlEdit;
    controls.push_back({
        {"id", c.id},
        {"kind", ControlKindName(c.kind)},
        {"text", AnsiToUtf8(c.text)},
        {"x", c.x},
        {"y", c.y},
        {"cx", c.cx},
        {"cy", c.cy},
        {"enabled", c.enabled},
        {"checked", c.checked},
        {"multiline", edit ? (c.style & kStyleEditMultiline) != 0 : (c.style & kStyleMultiline) != 0},
        {"centre", !edit && c.kind == kControlStatic && (c.style & kStyleCentre) != 0},
        {"notify", c.kind == kControlStatic && (c.style & kStyleNotify) != 0},
        {"frame", (c.ex_style & (kExStyleClientEdge | kExStyleModalFrame)) != 0},
        {"isDefault", c.kind == kControlPushButton && (c.style & kStyleDefaultButton) != 0},
    });
  }
  json boxes = json::array();
  for (const AdminDialog::ErrorBox& box : state.error_boxes) {
    boxes.push_back({{"caption", AnsiToUtf8(box.caption)}, {"text", AnsiToUtf8(box.text)}});
  }
  // Both arrays are moved into the object, so neither may be used after this statement.
  const json j = {
      {"version", state.version},
      {"runs", state.runs},
      {"open", state.open},
      {"result", state.result},
      {"daemon", daemon},
      {"caption", AnsiToUtf8(state.caption)},
      {"font", AnsiToUtf8(state.font)},
      {"pointSize", state.point_size},
      {"width", state.cx},
      {"height", state.cy},
      {"controls", std::move(controls)},
      {"errorBoxes", std::move(boxes)},
  };
  return Dump(j);
}

std::string HandlersJson(const std::vector<hostkit::EventHandlers::Entry>& entries) {
  // Made an array explicitly, so that an empty list gives [] and not null.
  json j = json::array();
  for (const hostkit::EventHandlers::Entry& e : entries) {
    j.push_back({{"module", e.module}, {"event", e.event}, {"name", EventName(e.module, e.event)}});
  }
  return Dump(j);
}

}  // namespace vorlyn::admin
