// The tracker's mask test and the plug-in's fallback on any text and mask: both terminate,
// and the tracker's test stays within its step budget.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "settings/mask_match.h"
#include "support/text.h"
#include "tracker/mask_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::u16string mask = vorlyn::support::Widen(in.ConsumeRandomLengthString(300));
  const std::u16string text = vorlyn::support::Widen(in.ConsumeRemainingBytesAsString());
  (void)vorlyn::tracker::MatchesMask(text.substr(0, 255), mask.substr(0, 255));
  (void)vorlyn::settings::FallbackMaskMatch(text, mask);
  return 0;
}
