// A small mail-server side for the session fuzzers: a host interface whose operations answer
// at once, and session callbacks that keep the header lines a session added so that the fuzzer
// can check them. One fuzzing thread.
#ifndef VORLYN_FUZZ_FUZZ_HOST_H_
#define VORLYN_FUZZ_FUZZ_HOST_H_

#include <string>
#include <vector>

#include "abi/host_interface.h"

namespace vorlyn::fuzz {

HostInterface* FuzzHostBlock();
const SessionCallbacks* FuzzCallbacks();
// The handler the plug-in registered last (one handler serves every event).
EventHandler RegisteredHandler();
void* RegisteredData();

// Added header lines of the current session, in order; a new session clears them.
std::vector<std::string>& AddedHeaders();

}  // namespace vorlyn::fuzz

#endif  // VORLYN_FUZZ_FUZZ_HOST_H_
