// The server's own short-term blacklist: client addresses that a handler's verdict -3 put
// there, each until its time-out. An IPv6 client is listed by its /64. Internally locked; any session thread may call it. Time is
// passed in (milliseconds of a steady clock).
#ifndef VORLYN_HOSTKIT_SHORT_TERM_BLACKLIST_H_
#define VORLYN_HOSTKIT_SHORT_TERM_BLACKLIST_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlyn::hostkit {

class ShortTermBlacklist {
 public:
  // The list never holds more than this many addresses; the oldest expiry goes first.
  static constexpr size_t kMaxEntries = 100000;

  void Add(std::string_view address, uint64_t now_ms, uint64_t ttl_ms);
  // True while the address is listed; an expired entry is removed.
  bool IsListed(std::string_view address, uint64_t now_ms);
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
  void Sweep(uint64_t now_ms);  // Requires: mu_ held.

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::unordered_map<std::string, uint64_t> expiry_;  // address -> expiry time
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_SHORT_TERM_BLACKLIST_H_
