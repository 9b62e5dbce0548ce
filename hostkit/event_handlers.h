// The event handlers that plug-ins register with the server, and the firing of an event:
// every handler registered for the module and the event is called in registration order until
// one returns a verdict other than 0. Registrations may change while sessions fire events: a
// change publishes a new list as a whole, and each firing works on the list it took, reading
// it without a lock or a reference count, so that sessions firing events write nothing they
// share. Changes are serialised by a lock; any thread may call.
#ifndef VORLYN_HOSTKIT_EVENT_HANDLERS_H_
#define VORLYN_HOSTKIT_EVENT_HANDLERS_H_

#include <atomic>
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
    bool operator==(const Entry&) const = default;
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
  // How many distinct lists are kept for firings that may still walk them.
  size_t lists_kept() const;

 private:
  using List = std::vector<Entry>;

  // Requires: mu_ held. Makes next the list in force.
  void Publish(std::unique_ptr<const List> next);

  // The list in force; never null. A firing may still walk a list that was replaced, so every
  // list stays until this object goes. They change when a plug-in starts or stops or an
  // administrator switches a rule, and a list equal to one kept is not kept twice, so
  // switching back and forth costs nothing more.
  std::atomic<const List*> current_;
  mutable std::mutex mu_;  // taken by changes only
  // Guarded by mu_: every distinct list published.
  std::vector<std::unique_ptr<const List>> lists_;
  int32_t next_number_ = 1;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_EVENT_HANDLERS_H_
