// The server's own short-term blacklist: client addresses that a handler's verdict -3 put
// there, or that another host of the site shared, each until its time-out. An IPv6 client is
// listed by its /64.
//
// Indexed twice, so that nothing scans the list: by address (a hash table) for the lookup at
// every new connection, and by the minute of expiry (buckets in time order), so that a full list
// drops the listing that expires soonest and expired listings go a few at each addition.
// Internally locked with a reader/writer lock: lookups share it, and an addition holds it alone
// for a bounded time (one insertion and at most kExpiredPerAdd removals), so the accepting
// thread never waits behind more than one addition. Any thread may call. Time is passed in
// (milliseconds of a steady clock).
#ifndef VORLYN_HOSTKIT_SHORT_TERM_BLACKLIST_H_
#define VORLYN_HOSTKIT_SHORT_TERM_BLACKLIST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorlyn::hostkit {

class ShortTermBlacklist {
 public:
  // The list never holds more than this many addresses; when full, the listing that expires
  // soonest (to the minute) goes first.
  static constexpr size_t kMaxEntries = 100000;
  // Longer time-outs are cut to this (the servers' BlacklistTTL goes up to a week).
  static constexpr uint64_t kMaxTtlMs = uint64_t{7} * 86400 * 1000;
  // Expired listings removed by one addition at most.
  static constexpr size_t kExpiredPerAdd = 64;

  ShortTermBlacklist();

  void Add(std::string_view address, uint64_t now_ms, uint64_t ttl_ms);
  // True while the address is listed.
  bool IsListed(std::string_view address, uint64_t now_ms) const;
  // Listings held, expired ones not yet removed included.
  size_t size() const;

  // --- What the admin page shows and removes (short_term_blacklist_listing.cc) ---
  struct Listing {
    std::string address;  // as listed: an IPv6 client by its /64
    uint64_t until_ms = 0;
  };
  // The live listings, soonest expiry first, at most `most`; *total counts them all.
  std::vector<Listing> Listings(uint64_t now_ms, size_t most, size_t* total) const;
  // Removes the listing that covers address (a client address or a listing's text); false
  // when there is none.
  bool Remove(std::string_view address);
  // Removes every listing; returns how many there were.
  size_t Clear();
  // --- end of the admin page's part ---

 private:
  struct Entry;
  using Item = std::pair<const std::string, Entry>;
  struct Entry {
    uint64_t until = 0;
    Item* prev = nullptr;  // in the bucket of its expiry minute, oldest addition first
    Item* next = nullptr;
  };
  struct Bucket {
    Item* head = nullptr;
    Item* tail = nullptr;
  };

  // Requires: mu_ held alone, for each.
  void Link(Item* item);
  void Unlink(Item* item);
  void Erase(Item* item);
  void DropExpired(uint64_t now_ms, size_t most);

  mutable std::shared_mutex mu_;
  // Guarded by mu_.
  std::unordered_map<std::string, Entry> entries_;  // address -> expiry
  std::map<uint64_t, Bucket> by_minute_;            // expiry minute -> its listings, none empty
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_SHORT_TERM_BLACKLIST_H_
