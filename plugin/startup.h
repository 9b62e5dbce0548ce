// The plug-in's life as the host sees it: load-time start of its units, STARTUP, CLOSEDOWN,
// RELOAD, CONFIGURE, and the release at unload. The entry points run on the host's thread; from the
// first registration on, event handlers may run at the same time on other threads.
#ifndef VORLYN_PLUGIN_STARTUP_H_
#define VORLYN_PLUGIN_STARTUP_H_

#include <cstdint>

#include "abi/host_interface.h"

namespace vorlyn::host {

// At library load, in order: utilities, event unit (clock readings, add-on presence).
void StartUnits();
// At library unload: unbinds the add-ons.
void StopUnits();

// 1 when the plug-in runs, 0 when it refused to load.
uint8_t Startup(const HostInterface* block, const char* name, const char* param);
int32_t Closedown(const HostInterface* block);
uint8_t Configure();
// The settings read again while running (RELOAD): 1 when read, 0 before STARTUP or on a failure.
int32_t Reload();

}  // namespace vorlyn::host

#endif  // VORLYN_PLUGIN_STARTUP_H_
