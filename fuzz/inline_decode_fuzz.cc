// Encoded-word decoding on any header text.
#include <cstdint>
#include <string>

#include "tracker/inline_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  (void)vorlyn::tracker::InlineDecodeAnsi(line);
  return 0;
}
