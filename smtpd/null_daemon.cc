// A daemon that starts and registers nothing: the baseline of the load benchmark, and the
// stand-in for a plug-in that refuses to load (parameter "refuse").
#include <cstring>

#include "abi/host_interface.h"

extern "C" {

__attribute__((visibility("default"))) uint8_t STARTUP(HostInterface*, void*, const char*,
                                                       const char* param) {
  return param && std::strcmp(param, "refuse") == 0 ? 0 : 1;
}

__attribute__((visibility("default"))) int32_t CLOSEDOWN(HostInterface*) { return 0; }

}  // extern "C"
