// The handler registrations in force with the host's SMTP server, so that close-down and the
// dialog remove exactly what is registered. Safe from any thread.
#ifndef VORLYN_PLUGIN_REGISTRATIONS_H_
#define VORLYN_PLUGIN_REGISTRATIONS_H_

#include <cstdint>

#include "abi/host_interface.h"

namespace vorlyn::host {

// Registers the plug-in's handler for the event through the interface copy; false when the
// host refuses.
bool RegisterHandler(int32_t event);
// Removes the registration, if in force, through the given block.
void DeregisterHandler(const HostInterface* block, int32_t event);

}  // namespace vorlyn::host

#endif  // VORLYN_PLUGIN_REGISTRATIONS_H_
