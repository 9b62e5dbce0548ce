/*
 * Turns a client address into a settings::ClientKey text and from there into one of two stores:
 * the plug-in's table for an IPv6 network, the tracker for the rest. Lookup and listing choose the
 * store by the same steps, which must stay alike or a listed client would not be found.
 */
#include "events/host_blacklist.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "plugin/addons.h"
#include "lists/host_texts.h"
#include "lists/ipv6_listings.h"
#include "settings/settings.h"
#include "sharing/channel.h"
#include "stats/statistics.h"
#include "support/hash.h"
#include "support/ip_address.h"

namespace vorlyn::events {
HostKey HostKeyOf(std::string_view ip) {
  uint32_t address = 0;
  if (support::ParseDottedIPv4(ip, &address) && (address >> 24) != 0) return {address, true};
  // The mask clears the top byte, the very range refused above, so a hashed key never equals an
  // exact one.
  return {static_cast<uint32_t>(support::KeyedHash(ip)) & 0x00FFFFFFu, false};
}

bool IsBlacklisted(std::string_view ip) {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return false;
  const std::string client = settings::ClientKey(ip);
  const HostKey key = HostKeyOf(client);
  if (!key.exact) {
    if (lists::Ipv6Network network; lists::ParseIpv6Network(client, &network)) {
      return lists::Ipv6NetworkListed(network);
    }
    // Several texts can share a hashed key, so the kept text is checked before the tracker's
    // answer counts.
    if (!lists::HostTextKept(key.key, client)) return false;
  }
  return quorrel->BLCheck(key.key) != 0;
}

namespace {

// The peak sees every size the list reaches, not only the one at the hourly sweep; the
// tracker's entries and the IPv6 networks listed beside them are one blacklist.
void ReportSize(const host::QuorrelApi& quorrel) {
  // Added as size_t and capped, so that a huge total cannot turn negative.
  const size_t total = quorrel.BlacklistCount() + lists::Ipv6ListingCount();
  stats::ReportBlacklistSize(static_cast<int32_t>(std::min<size_t>(total, INT32_MAX)));
}

void ListClient(const host::QuorrelApi& quorrel, const std::string& client, uint32_t ttl) {
  const HostKey key = HostKeyOf(client);
  if (!key.exact) {
    if (lists::Ipv6Network network; lists::ParseIpv6Network(client, &network)) {
      lists::ListIpv6Network(network, ttl);
      ReportSize(quorrel);
      return;
    }
    lists::KeepHostText(key.key, client);
  }
  quorrel.AddToBlacklist(key.key, ttl);
  ReportSize(quorrel);
}

}  // namespace

void BlacklistHost(std::string_view ip, uint32_t ttl) {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return;
  const std::string client = settings::ClientKey(ip);
  ListClient(*quorrel, client, ttl);
  // The other hosts get the whole time to live; 0 is this host's default.
  const uint32_t whole = ttl != 0 ? ttl : settings::BlacklistTtlMs();
  // Still 0 when no default is set either; then nothing is shared.
  if (whole != 0) sharing::ShareBlacklisting(client, whole);
}

void ApplySharedBlacklisting(std::string_view client_key, uint64_t left_ms) {
  const host::QuorrelApi* quorrel = host::Quorrel();
  // No time left must stop here, since a ttl of 0 would list the client for the default time.
  if (quorrel == nullptr || left_ms == 0) return;
  // Capped because a plain cast of 4294967296 would give 0.
  const uint32_t ttl = left_ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left_ms);
  ListClient(*quorrel, std::string(client_key), ttl);
}

}  // namespace vorlyn::events
