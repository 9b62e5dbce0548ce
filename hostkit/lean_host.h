// A host that answers every operation at once and keeps only the handler registered last (the
// plug-in registers one handler for all its events): for benchmarks, where the host's own cost
// must not show in the figures, and for fuzzing. Statistics take every call and keep nothing,
// log lines go nowhere, no address is local, GetHostValue(8) is ".". A caller may replace some
// operations before filling its block. One per process, one thread registering.
#ifndef VORLYN_HOSTKIT_LEAN_HOST_H_
#define VORLYN_HOSTKIT_LEAN_HOST_H_

#include "abi/host_interface.h"
#include "hostkit/interface_block.h"

namespace vorlyn::hostkit::lean {

HostOperations Operations();
// Session callbacks that take every header line, note and event and keep nothing.
const SessionCallbacks* Callbacks();
// The handler registered last and its data; null before a registration.
EventHandler Handler();
void* HandlerData();

}  // namespace vorlyn::hostkit::lean

#endif  // VORLYN_HOSTKIT_LEAN_HOST_H_
