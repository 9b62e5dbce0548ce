// The recipient cache: the verdict character last stored for an address, until its lifetime
// (which depends on the verdict) runs out. Addresses are keyed without regard to case or one surrounding pair of angle
// brackets. Expired entries are dropped when an address is looked up. Internally locked; any
// thread may call it. Times are milliseconds of the caller's clock, passed in.
#ifndef VORLYN_ADDONS_ORVIK_RCPT_CACHE_H_
#define VORLYN_ADDONS_ORVIK_RCPT_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vorlyn::orvik {

// The count is reported as a 16-bit signed number, so the cache never holds more.
inline constexpr size_t kRcptCacheCapacity = 32767;
static_assert(kRcptCacheCapacity <= INT16_MAX);

class RcptCache {
 public:
  struct Lifetimes {
    uint64_t accept_ms;   // verdict "0"
    uint64_t reject_ms;   // every verdict but these three
    uint64_t unclear_ms;  // "1" (no answer about the address) and "7" (a temporary refusal)
  };
  struct Lookup {
    bool found = false;
    char verdict = '\0';
    int16_t removed = 0;  // expired entries this lookup dropped
  };

  explicit RcptCache(Lifetimes lifetimes, size_t capacity = kRcptCacheCapacity);

  // Drops every entry expired at now, then looks the address up.
  Lookup Check(std::string_view address, uint64_t now);
  // Stores the verdict. An entry that is live with the same verdict keeps its expiry, so an
  // address that is looked up and stored again on every hit is still asked again once its
  // lifetime has run; a new or changed verdict starts a fresh lifetime. When the cache is full,
  // the entry nearest to expiry makes room.
  void Add(std::string_view address, char verdict, uint64_t now);
  size_t Count() const;

 private:
  struct Entry {
    char verdict;
    uint64_t expires;
  };

  uint64_t LifetimeOf(char verdict) const;
  // Requires: mu_ held.
  int DropExpired(uint64_t now);
  void Erase(const std::string& key);

  const Lifetimes lifetimes_;
  const size_t capacity_;

  mutable std::mutex mu_;
  // Guarded by mu_: the entries, and the same keys ordered by expiry.
  std::unordered_map<std::string, Entry> entries_;
  std::set<std::pair<uint64_t, std::string>> by_expiry_;
};

}  // namespace vorlyn::orvik

#endif  // VORLYN_ADDONS_ORVIK_RCPT_CACHE_H_
