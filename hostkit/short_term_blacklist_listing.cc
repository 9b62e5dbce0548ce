// The admin page's view of the short-term blacklist: listing, removing one, removing all.
#include "hostkit/short_term_blacklist.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "support/ip_address.h"

namespace vorlyn::hostkit {

std::vector<ShortTermBlacklist::Listing> ShortTermBlacklist::Listings(uint64_t now_ms, size_t most,
                                                                      size_t* total) const {
  std::vector<Listing> out;
  {
    std::shared_lock lock(mu_);
    // The whole table is walked under the shared lock, which holds off additions but not lookups;
    // sorting waits until the lock is released.
    for (const auto& [address, entry] : entries_) {
      if (entry.until > now_ms) out.push_back({address, entry.until});
    }
  }
  *total = out.size();
  const auto sooner = [](const Listing& a, const Listing& b) {
    // Equal expiries fall back to the address, since the hash table's own order is arbitrary.
    return a.until_ms != b.until_ms ? a.until_ms < b.until_ms : a.address < b.address;
  };
  if (out.size() > most) {
    // Orders only the part that is kept: with 5 live listings and most = 2, the two soonest come
    // first and the other three are cut.
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(most), out.end(),
                      sooner);
    out.resize(most);
  } else {
    std::sort(out.begin(), out.end(), sooner);
  }
  return out;
}

bool ShortTermBlacklist::Remove(std::string_view address) {
  const std::string key = support::ClientKeyText(address, 64);
  std::unique_lock lock(mu_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  Erase(&*it);
  return true;
}

size_t ShortTermBlacklist::Clear() {
  std::unique_lock lock(mu_);
  const size_t n = entries_.size();
  // The buckets point into entries_, so both are emptied under one exclusive lock. The count
  // includes expired listings still held.
  by_minute_.clear();
  entries_.clear();
  return n;
}

}  // namespace vorlyn::hostkit
