// The plug-in's side of the tracker's host blacklist. The tracker keys its entries by 32 bits:
// a client with a plain dotted IPv4 address is keyed by the address itself, exactly. An IPv6
// client is listed exactly by its network in the plug-in's own table (lists/ipv6_listings.h)
// instead. Any other address text is keyed by a keyed hash that lands in 0.0.0.0/8 (never a
// client's address), and the plug-in keeps those texts (lists/host_texts.h) so that a lookup
// answers true only for the text that was listed.
// An IPv6 client is listed by its network (settings::ClientKey), so that one listing covers
// every address of the host. Without quorrel nothing is listed. Internally locked; any thread
// may call these.
#ifndef VORLYN_EVENTS_HOST_BLACKLIST_H_
#define VORLYN_EVENTS_HOST_BLACKLIST_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlyn::events {

bool IsBlacklisted(std::string_view ip);
// ttl in milliseconds; 0 is the tracker's default.
void BlacklistHost(std::string_view ip, uint32_t ttl);

// A blacklisting another host shared: client_key as settings::ClientKey writes it, left_ms
// the time it has left. Listed here and not shared again.
void ApplySharedBlacklisting(std::string_view client_key, uint64_t left_ms);

// The tracker's key of an address text, and whether the key alone identifies it (a plain
// dotted IPv4 address: four decimal numbers 0 to 255 without leading zeros, outside 0.0.0.0/8).
struct HostKey {
  uint32_t key = 0;
  bool exact = false;
};
HostKey HostKeyOf(std::string_view ip);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_HOST_BLACKLIST_H_
