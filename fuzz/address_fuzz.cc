// The address and sender-description operations on any text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "events/address.h"
#include "support/text.h"

// Only the class and the path have results that can be tested; the other calls are made to see
// that they run on such text without a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlyn::events;
  FuzzedDataProvider in(data, size);
  const bool is_command = in.ConsumeBool();
  const std::string a = in.ConsumeRandomLengthString(600);
  const std::string b = in.ConsumeRemainingBytesAsString();
  const std::u16string wa = vorlyn::support::Widen(a);
  const std::u16string wb = vorlyn::support::Widen(b);

  const PathClass path_class = ClassifyPath(wa, is_command);
  // An enum variable can hold a value outside its named ones, so each class is compared by name.
  if (path_class != PathClass::kAcceptable && path_class != PathClass::kSuspicious &&
      path_class != PathClass::kBad) {
    std::abort();
  }
  const std::u16string path = ExtractPath(wa, is_command);
  // A path that is found includes its closing bracket; empty means that none was found.
  if (!path.empty() && path.back() != u'>') std::abort();
  (void)IsAcceptableAddress(wa);
  (void)HasNullPath(wa);
  (void)LocalPartUpper(wa);
  (void)DomainOf(wa);
  (void)SameLocalPart(wa, wb);
  std::u16string description = ExtractSenderDescription(wb);
  (void)CheckSenderDescription(description);
  return 0;
}
