#include "events/host_blacklist.h"

#include "host/addons.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::events {

bool IsBlacklisted(std::string_view ip) {
  const host::QuorrelApi* quorrel = host::Quorrel();
  return quorrel && quorrel->BLCheck(support::StrHash(support::Widen(ip))) != 0;
}

void BlacklistHost(std::string_view ip, uint32_t ttl) {
  if (const host::QuorrelApi* quorrel = host::Quorrel()) {
    quorrel->AddToBlacklist(support::StrHash(support::Widen(ip)), ttl);
  }
}

}  // namespace vorlyn::events
