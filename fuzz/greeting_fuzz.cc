// Greeting analysis on any greeting line and client address: the verdict is always one of the
// known texts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "events/greeting.h"
#include "events/verification.h"

namespace {

bool KnownVerdict(const std::string& v) {
  static const char* const kFixed[] = {"",
                                       "No hostname in SMTP greeting",
                                       "Suspicious greeting",
                                       "Broken numeric host",
                                       "Forged IP",
                                       "Mismatching numeric host",
                                       "Numeric host found",
                                       "Unqualified hostname",
                                       "Non-public hostname"};
  for (const char* fixed : kFixed) {
    if (v == fixed) return true;
  }
  return v.starts_with("Suspicious hostname (") && v.ends_with(")");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool pbl = in.ConsumeBool();
  const bool submission = in.ConsumeBool();
  const std::string client = in.ConsumeRandomLengthString(40);
  const std::string greeting = in.ConsumeRemainingBytesAsString();
  if (!KnownVerdict(vorlyn::events::AnalyzeGreeting(greeting, client, pbl, submission))) {
    std::abort();
  }
  (void)vorlyn::events::IsOwnAddress(greeting);
  (void)vorlyn::events::VrfyArgument(greeting);
  return 0;
}
