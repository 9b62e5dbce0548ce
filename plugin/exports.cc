// The plug-in's C entry points: the four every host calls, and RELOAD. Each stops every exception: nothing crosses into the host.

#include "abi/host_interface.h"
#include "plugin/startup.h"

#define VORLYN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Starts the units when the library loads and releases them when it is unloaded.
struct LibraryLifetime {
  LibraryLifetime() {
    try {
      vorlyn::host::StartUnits();
    } catch (...) {
    }
  }
  ~LibraryLifetime() {
    try {
      vorlyn::host::StopUnits();
    } catch (...) {
    }
  }
} g_lifetime;

}  // namespace

VORLYN_EXPORT uint8_t VORLYN_CDECL STARTUP(HostInterface* host, void* /*unused*/, const char* name,
                                           const char* param) {
  try {
    return vorlyn::host::Startup(host, name, param);
  } catch (...) {
    return 0;
  }
}

VORLYN_EXPORT int32_t VORLYN_CDECL CLOSEDOWN(HostInterface* host) {
  try {
    return vorlyn::host::Closedown(host);
  } catch (...) {
    return 0;
  }
}

VORLYN_EXPORT uint8_t VORLYN_CDECL CONFIGURE(void*, void*, void*) {
  try {
    return vorlyn::host::Configure();
  } catch (...) {
    return 1;
  }
}

VORLYN_EXPORT int32_t VORLYN_CDECL DAEMON(void*, void*, void*, void*) { return 0; }

VORLYN_EXPORT int32_t VORLYN_CDECL RELOAD(void) {
  try {
    return vorlyn::host::Reload();
  } catch (...) {
    return 0;
  }
}
