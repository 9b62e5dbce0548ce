// A minimal library for the test host's own tests: like the real libraries it binds the
// millisecond clock when it loads, and it reports what that clock reads.
#include <cstdint>

#include "support/utils.h"

namespace {

struct StartAtLoad {
  StartAtLoad() { vorlyn::support::StartUtils(); }
} start_at_load;

}  // namespace

extern "C" __attribute__((visibility("default"))) uint64_t ProbeTicks(void) {
  return vorlyn::support::GetTickCount64();
}
