#include "events/host_blacklist.h"

#include "host/addons.h"
#include "lists/host_texts.h"
#include "support/hash.h"

namespace vorlyn::events {
namespace {

// A dotted decimal number 0 to 255 without a leading zero; advances pos past it.
bool ReadOctet(std::string_view text, size_t& pos, uint32_t& value) {
  const size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
    value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
    ++pos;
  }
  const size_t length = pos - start;
  return length > 0 && value <= 255 && (length == 1 || text[start] != '0');
}

bool ParsePlainIPv4(std::string_view text, uint32_t* address) {
  uint32_t value = 0;
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    uint32_t octet = 0;
    if (!ReadOctet(text, pos, octet)) return false;
    value = value << 8 | octet;
  }
  if (pos != text.size()) return false;
  *address = value;
  return true;
}

}  // namespace

HostKey HostKeyOf(std::string_view ip) {
  uint32_t address = 0;
  if (ParsePlainIPv4(ip, &address) && (address >> 24) != 0) return {address, true};
  return {static_cast<uint32_t>(support::KeyedHash(ip)) & 0x00FFFFFFu, false};
}

bool IsBlacklisted(std::string_view ip) {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return false;
  const HostKey key = HostKeyOf(ip);
  if (!key.exact && !lists::HostTextKept(key.key, ip)) return false;
  return quorrel->BLCheck(key.key) != 0;
}

void BlacklistHost(std::string_view ip, uint32_t ttl) {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return;
  const HostKey key = HostKeyOf(ip);
  if (!key.exact) lists::KeepHostText(key.key, ip);
  quorrel->AddToBlacklist(key.key, ttl);
}

}  // namespace vorlyn::events
