// The short-term blacklist's IPv6 listings, kept exactly by network: the tracker keys its
// entries by 32 bits, which cannot name an IPv6 network, so the plug-in keeps those listings
// here, each with its expiry. Bounded: at kMaxIpv6Listings the listings that expire soonest
// make room. Like the tracker's, a listing holds until a sweep removes it after its expiry.
// Internally locked; any thread may call these.
#ifndef VORLYN_LISTS_IPV6_LISTINGS_H_
#define VORLYN_LISTS_IPV6_LISTINGS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/read_mostly_mutex.h"

namespace vorlyn::lists {

// Listings kept at most. Each costs some 60 bytes in the table and 32 in the expiry queue:
// about 46 MiB when full, 64 MiB at most (while listings renewed to expire sooner leave
// entries in the queue).
inline constexpr size_t kMaxIpv6Listings = 524288;

// An IPv6 network: its address with the bits past the prefix cleared, and the prefix length.
struct Ipv6Network {
  std::array<uint8_t, 16> address{};
  uint8_t bits = 0;
  bool operator==(const Ipv6Network&) const = default;
};

// A client key as settings::ClientKey writes it for an IPv6 client: "2001:db8:1:2::/64", or an
// address alone (a /128). False for anything else, IPv4 and IPv4-mapped addresses included.
bool ParseIpv6Network(std::string_view key, Ipv6Network* network);

class Ipv6Listings {
 public:
  explicit Ipv6Listings(size_t max_listings) : max_(max_listings == 0 ? 1 : max_listings) {}
  Ipv6Listings(const Ipv6Listings&) = delete;
  Ipv6Listings& operator=(const Ipv6Listings&) = delete;

  // Lists network until expiry (a clock reading), or lists it again with the new expiry.
  void List(const Ipv6Network& network, uint64_t expiry);
  bool Listed(const Ipv6Network& network) const;
  // Removes the listings whose expiry lies before now; returns how many.
  size_t RemoveExpired(uint64_t now);
  void Clear();
  size_t size() const;

 private:
  struct NetworkHash {
    size_t operator()(const Ipv6Network& network) const noexcept;
  };
  struct Due {
    uint64_t expiry;
    Ipv6Network network;
  };
  // Requires: mu_ held for writing. Removes the listing that expires soonest.
  void EvictSoonest();
  // Requires: mu_ held for writing; queue_ not empty. Takes the top entry: true when it was
  // its network's (the listing is removed, expiry set), false when stale or put back later.
  bool PopDue(uint64_t* expiry);
  void Push(const Due& due);
  // Requires: mu_ held for writing. The queue again from the table alone.
  void RebuildQueue();

  const size_t max_;
  mutable support::ReadMostlyMutex mu_;
  // Guarded by mu_: each listed network with its expiry, and a min-heap on expiry holding, for
  // every listed network, an entry no later than its expiry. An entry that comes to the top
  // with an expiry its network no longer has is skipped (gone, or renewed to expire sooner)
  // or put back with the later one.
  std::unordered_map<Ipv6Network, uint64_t, NetworkHash> expiry_;
  std::vector<Due> queue_;
};

// The plug-in's table. ttl_ms 0 stands for the blacklist's default time to live.
void ListIpv6Network(const Ipv6Network& network, uint32_t ttl_ms);
bool Ipv6NetworkListed(const Ipv6Network& network);
// The hourly sweep and the dialog's reset.
size_t SweepIpv6Listings();
void ResetIpv6Listings();
size_t Ipv6ListingCount();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_IPV6_LISTINGS_H_
