// The event handlers that plug-ins register with the server, and the firing of an event:
// every handler registered for the module and the event is called in registration order until
// one returns a verdict other than 0. Registrations may change while sessions fire events:
// the list is replaced as a whole under a lock, and each firing works on the list it took.
// Internally locked; any thread may call.
#ifndef VORLYN_HOSTKIT_EVENT_HANDLERS_H_
#define VORLYN_HOSTKIT_EVENT_HANDLERS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "abi/host_interface.h"

namespace vorlyn::hostkit {

class EventHandlers {
 public:
  struct Entry {
    int32_t module;
    int32_t event;
    EventHandler handler;
    void* data;
  };

  EventHandlers();

  // A registration number above 0; 0 when handler is null.
  int32_t Register(int32_t module, int32_t event, EventHandler handler, void* data);
  // Removes the oldest registration that matches all three.
  void Deregister(int32_t module, int32_t event, EventHandler handler);
  // Calls the handlers; their verdict, 0 when there is none.
  int32_t Fire(int32_t module, uint32_t event, EventRecord* record) const;
  size_t size() const;
  // The registrations in force, in order.
  std::vector<Entry> entries() const;

 private:
  using List = std::vector<Entry>;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<const List> list_;
  int32_t next_number_ = 1;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_EVENT_HANDLERS_H_
