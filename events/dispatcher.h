// The one event handler the plug-in registers with the host's SMTP server: stores the
// connection's last event in the tracker and runs the stage of the event. Called on the
// host's threads, several sessions at once; no exception leaves it.
#ifndef VORLYN_EVENTS_DISPATCHER_H_
#define VORLYN_EVENTS_DISPATCHER_H_

#include <cstdint>

#include "abi/host_interface.h"

namespace vorlyn::events {

int32_t VORLYN_CDECL HandleSessionEvent(int32_t module, uint32_t event, EventRecord* record,
                                        void* data);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_DISPATCHER_H_
