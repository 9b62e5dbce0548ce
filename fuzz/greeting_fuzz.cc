// Greeting analysis on any greeting line and client address: the verdict is always one of the
// known texts. The client text also checks the address forms: a canonical text reads back as
// the same address and is its own canonical text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "events/greeting.h"
#include "events/verification.h"
#include "support/ip_address.h"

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
  // This verdict carries a varying text in the brackets, so only its fixed start and end can be
  // compared.
  return v.starts_with("Suspicious hostname (") && v.ends_with(")");
}

void CheckAddressForms(const std::string& text) {
  using namespace vorlyn::support;
  const std::string canonical = CanonicalAddress(text);
  // An empty canonical text means that the input is no address, and the checks below have nothing
  // to compare.
  if (canonical.empty()) return;
  if (CanonicalAddress(canonical) != canonical) std::abort();
  IPv6Bytes address{};
  IPv6Bytes again{};
  if (ParseIPv6(text, &address)) {
    uint32_t ipv4 = 0;
    if (IsIPv4Mapped(address, &ipv4)) {
      if (!ParseDottedIPv4(canonical, &ipv4)) std::abort();
    } else if (!ParseIPv6(canonical, &again) || again != address) {
      std::abort();
    }
  }
  // Two spellings of one address must give the same key, or one client would be held under two.
  const std::string key = ClientKeyText(text, 64);
  if (ClientKeyText(canonical, 64) != key) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool pbl = in.ConsumeBool();
  const bool submission = in.ConsumeBool();
  // The client text is limited to 40 characters so that the remaining bytes go to the greeting.
  const std::string client = in.ConsumeRandomLengthString(40);
  const std::string greeting = in.ConsumeRemainingBytesAsString();
  if (!KnownVerdict(vorlyn::events::AnalyzeGreeting(greeting, client, pbl, submission))) {
    std::abort();
  }
  (void)vorlyn::events::IsOwnAddress(greeting);
  CheckAddressForms(client);
  (void)vorlyn::events::VrfyArgument(greeting);
  return 0;
}
