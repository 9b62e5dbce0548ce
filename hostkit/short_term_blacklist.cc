/*
 * Maps client keys to expiry times and cleans up only when needed: IsListed drops the expired
 * entry it meets, and Add sweeps the map when it is full. Both go through Key, so different
 * spellings of one client share an entry.
 */
#include "hostkit/short_term_blacklist.h"

#include <algorithm>

#include "support/ip_address.h"

namespace vorlyn::hostkit {
namespace {

// One host owns a whole IPv6 /64: a client listed at one address of it is listed at all.
std::string Key(std::string_view address) { return support::ClientKeyText(address, 64); }

}  // namespace

void ShortTermBlacklist::Add(std::string_view address, uint64_t now_ms, uint64_t ttl_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (expiry_.size() >= kMaxEntries) Sweep(now_ms);
  // Still full after the sweep, so the live entry closest to its expiry gives way.
  if (expiry_.size() >= kMaxEntries) {
    auto oldest =
        std::min_element(expiry_.begin(), expiry_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    expiry_.erase(oldest);
  }
  uint64_t& until = expiry_[Key(address)];
  // A new entry starts at 0 and takes the new time; an existing one is never shortened.
  until = std::max(until, now_ms + ttl_ms);
}

bool ShortTermBlacklist::IsListed(std::string_view address, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = expiry_.find(Key(address));
  if (it == expiry_.end()) return false;
  // An entry ends at its expiry time exactly, the same limit as in Sweep.
  if (it->second > now_ms) return true;
  expiry_.erase(it);
  return false;
}

size_t ShortTermBlacklist::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return expiry_.size();
}

void ShortTermBlacklist::Sweep(uint64_t now_ms) {
  std::erase_if(expiry_, [now_ms](const auto& entry) { return entry.second <= now_ms; });
}

}  // namespace vorlyn::hostkit
