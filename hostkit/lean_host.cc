/*
 * Answers the host operations with fixed results, so a call costs next to nothing. The exception
 * is registration, which stores the handler and its data in two globals that Handler and
 * HandlerData give back to the code firing the events. The globals have no lock, so registration
 * has to be finished before other threads read them.
 */
#include "hostkit/lean_host.h"

#include <cstring>

namespace vorlyn::hostkit::lean {
namespace {

EventHandler g_handler = nullptr;
void* g_handler_data = nullptr;

intptr_t VORLYN_CDECL GetHostValue(int32_t index) {
  static const char* base = ".";
  // The pointer travels as an integer. It refers to a string literal, so it stays valid for the
  // whole process.
  return index == kHostValueBaseDirectory ? reinterpret_cast<intptr_t>(base) : 0;
}
int32_t VORLYN_CDECL LookupLocalAddress(const char*, char* out_a, char* out_b) {
  if (out_a) out_a[0] = '\0';
  if (out_b) out_b[0] = '\0';
  return 0;
}
uint8_t VORLYN_CDECL TestAddress(char* out, const char*, int32_t size) {
  // The buffer is emptied when it has room, and any text then passes as well-formed.
  if (out && size > 0) out[0] = '\0';
  return 1;
}
int32_t VORLYN_CDECL ExtractAddress(char* out, const char* text, int32_t) {
  if (out) out[0] = '\0';
  // Returning the full length says that the text was used up, so a caller walking through a list
  // of addresses stops after one call.
  return text ? static_cast<int32_t>(std::strlen(text)) : 0;
}
int32_t VORLYN_CDECL StatsCreateCategory(const char*) { return 1; }
void VORLYN_CDECL StatsRemoveCategory(int32_t) {}
int32_t VORLYN_CDECL StatsAddItem(int32_t, const char*, int32_t id, int32_t, int32_t, int32_t) {
  // Derived from id, so different ids get different items without a table: id 3 gives 1003.
  return 1000 + id;
}
void VORLYN_CDECL StatsUpdate(int32_t, int32_t, int32_t) {}
void VORLYN_CDECL WriteLogEntry(int32_t, int32_t, const char*) {}
uint8_t VORLYN_CDECL StatsGetValue(int32_t, int32_t* value) {
  if (value) *value = 0;
  return 1;
}
int32_t VORLYN_CDECL Register(int32_t, int32_t, EventHandler handler, void* data) {
  // Module and event are ignored and a later registration overwrites an earlier one, so this suits
  // a plug-in with one handler for all events.
  g_handler = handler;
  g_handler_data = data;
  return 1;
}
// Forgets nothing: Handler still returns the last registered handler afterwards.
void VORLYN_CDECL Deregister(int32_t, int32_t, EventHandler) {}

int32_t VORLYN_CDECL AddHeader(uint32_t, const char*, int32_t) { return 1; }
int32_t VORLYN_CDECL ReadData(uint32_t, char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}
void VORLYN_CDECL Note(uint32_t, const char*) {}
void VORLYN_CDECL LogEvent(uint32_t, int32_t, const char*) {}

// Filled by position, so the order must follow the members of SessionCallbacks. Four entries are
// null and cannot be called.
const SessionCallbacks kCallbacks = {&AddHeader, nullptr, &ReadData, nullptr,
                                     nullptr,    &Note,   &LogEvent, nullptr};

}  // namespace

HostOperations Operations() {
  HostOperations ops;
  ops.get_host_value = &GetHostValue;
  ops.lookup_local_address = &LookupLocalAddress;
  ops.test_address = &TestAddress;
  ops.extract_address = &ExtractAddress;
  ops.stats_create_category = &StatsCreateCategory;
  ops.stats_remove_category = &StatsRemoveCategory;
  ops.stats_add_item = &StatsAddItem;
  ops.stats_update = &StatsUpdate;
  ops.write_log_entry = &WriteLogEntry;
  ops.stats_get_value = &StatsGetValue;
  ops.register_event_handler = &Register;
  ops.deregister_event_handler = &Deregister;
  return ops;
}

const SessionCallbacks* Callbacks() { return &kCallbacks; }
EventHandler Handler() { return g_handler; }
void* HandlerData() { return g_handler_data; }

}  // namespace vorlyn::hostkit::lean
