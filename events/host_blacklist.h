// The plug-in's side of the tracker's host blacklist, keyed by the hash of the client's
// address text. Without quorrel nothing is listed. Safe from any thread.
#ifndef VORLYN_EVENTS_HOST_BLACKLIST_H_
#define VORLYN_EVENTS_HOST_BLACKLIST_H_

#include <cstdint>
#include <string_view>

namespace vorlyn::events {

bool IsBlacklisted(std::string_view ip);
// ttl in milliseconds; 0 is the tracker's default.
void BlacklistHost(std::string_view ip, uint32_t ttl);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_HOST_BLACKLIST_H_
