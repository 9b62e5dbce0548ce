// The admin page's data as JSON: the dialog's state (controls with their rectangles in dialog
// units, texts in UTF-8) and the event handler registrations in force. Pure functions; safe
// from any thread.
#ifndef VORLYN_ADMIN_ADMIN_JSON_H_
#define VORLYN_ADMIN_ADMIN_JSON_H_

#include <string>
#include <vector>

#include "admin/admin_dialog.h"
#include "hostkit/event_handlers.h"

namespace vorlyn::admin {

// The kind of a template control as the page names it: "check", "radio", "edit", "button",
// "group", "static", or "other".
const char* ControlKindName(int32_t kind);

// daemon: the daemon whose CONFIGURE runs now, empty when none.
std::string DialogStateJson(const AdminDialog::State& state, const std::string& daemon);

// [{"module":20,"event":3,"name":"MAIL FROM"}, ...] in registration order.
std::string HandlersJson(const std::vector<hostkit::EventHandlers::Entry>& entries);

// The name of an event of module 20 ("connect", "MAIL FROM", ...), empty for others.
const char* EventName(int32_t module, int32_t event);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ADMIN_JSON_H_
