#include "events/host_blacklist.h"

#include "plugin/addons.h"
#include "lists/host_texts.h"
#include "settings/settings.h"
#include "support/hash.h"
#include "support/ip_address.h"

namespace vorlyn::events {
HostKey HostKeyOf(std::string_view ip) {
  uint32_t address = 0;
  if (support::ParseDottedIPv4(ip, &address) && (address >> 24) != 0) return {address, true};
  return {static_cast<uint32_t>(support::KeyedHash(ip)) & 0x00FFFFFFu, false};
}

bool IsBlacklisted(std::string_view ip) {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return false;
  const std::string client = settings::ClientKey(ip);
  const HostKey key = HostKeyOf(client);
  if (!key.exact && !lists::HostTextKept(key.key, client)) return false;
  return quorrel->BLCheck(key.key) != 0;
}

void BlacklistHost(std::string_view ip, uint32_t ttl) {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return;
  const std::string client = settings::ClientKey(ip);
  const HostKey key = HostKeyOf(client);
  if (!key.exact) lists::KeepHostText(key.key, client);
  quorrel->AddToBlacklist(key.key, ttl);
}

}  // namespace vorlyn::events
