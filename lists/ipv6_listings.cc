#include "lists/ipv6_listings.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/hash.h"
#include "support/ip_address.h"
#include "support/utils.h"

namespace vorlyn::lists {
namespace {

// The queue's order: the soonest expiry on top.
struct LaterDue {
  template <class T>
  bool operator()(const T& a, const T& b) const {
    return a.expiry > b.expiry;
  }
};

}  // namespace

bool ParseIpv6Network(std::string_view key, Ipv6Network* network) {
  std::string_view address = key;
  int bits = 128;
  if (const size_t slash = key.find('/'); slash != std::string_view::npos) {
    const std::string_view digits = key.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return false;
    bits = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
    if (bits > 128) return false;
    address = key.substr(0, slash);
  }
  support::IPv6Bytes bytes;
  uint32_t ipv4 = 0;
  if (!support::ParseIPv6(address, &bytes) || support::IsIPv4Mapped(bytes, &ipv4)) return false;
  for (int bit = 0; bit < 128; bit += 8) {
    const int keep = bits - bit;
    if (keep < 8) bytes[bit / 8] &= keep <= 0 ? 0 : static_cast<uint8_t>(0xFF00u >> keep);
  }
  network->address = bytes;
  network->bits = static_cast<uint8_t>(bits);
  return true;
}

size_t Ipv6Listings::NetworkHash::operator()(const Ipv6Network& network) const noexcept {
  // Clients choose their addresses: the hash is keyed, so that none can aim at one bucket.
  char bytes[17];
  std::copy(network.address.begin(), network.address.end(), bytes);
  bytes[16] = static_cast<char>(network.bits);
  return static_cast<size_t>(support::KeyedHash(std::string_view(bytes, sizeof bytes)));
}

void Ipv6Listings::List(const Ipv6Network& network, uint64_t expiry) {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  if (auto it = expiry_.find(network); it != expiry_.end()) {
    // Its entry in the queue comes up no later than the new expiry and is put back then.
    const bool sooner = expiry < it->second;
    it->second = expiry;
    if (!sooner) return;
  } else {
    if (expiry_.size() >= max_) EvictSoonest();
    expiry_.emplace(network, expiry);
  }
  Push({expiry, network});
  // A listing renewed to expire sooner leaves a stale entry behind; past a bound they are
  // dropped all at once (a pass over the table, once per max_ such renewals at most).
  if (queue_.size() > 2 * max_) RebuildQueue();
}

void Ipv6Listings::Push(const Due& due) {
  queue_.push_back(due);
  std::push_heap(queue_.begin(), queue_.end(), LaterDue());
}

bool Ipv6Listings::PopDue(uint64_t* expiry) {
  std::pop_heap(queue_.begin(), queue_.end(), LaterDue());
  const Due due = queue_.back();
  queue_.pop_back();
  auto it = expiry_.find(due.network);
  if (it == expiry_.end() || it->second < due.expiry) return false;  // gone, or stale
  if (it->second > due.expiry) {
    Push({it->second, due.network});  // renewed to expire later
    return false;
  }
  *expiry = due.expiry;
  expiry_.erase(it);
  return true;
}

bool Ipv6Listings::Listed(const Ipv6Network& network) const {
  std::shared_lock<support::ReadMostlyMutex> lock(mu_);
  return expiry_.find(network) != expiry_.end();
}

void Ipv6Listings::EvictSoonest() {
  uint64_t expiry = 0;
  while (!queue_.empty() && !PopDue(&expiry)) {
  }
}

void Ipv6Listings::RebuildQueue() {
  queue_.clear();
  for (const auto& [network, expiry] : expiry_) queue_.push_back({expiry, network});
  std::make_heap(queue_.begin(), queue_.end(), LaterDue());
}

size_t Ipv6Listings::RemoveExpired(uint64_t now) {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  // Every listing that expired has an entry in the queue no later than its expiry.
  size_t removed = 0;
  uint64_t expiry = 0;
  while (!queue_.empty() && queue_.front().expiry < now) removed += PopDue(&expiry) ? 1 : 0;
  return removed;
}

void Ipv6Listings::Clear() {
  std::lock_guard<support::ReadMostlyMutex> lock(mu_);
  expiry_.clear();
  std::vector<Due>().swap(queue_);
}

size_t Ipv6Listings::size() const {
  std::shared_lock<support::ReadMostlyMutex> lock(mu_);
  return expiry_.size();
}

namespace {

Ipv6Listings& Listings() {
  static Ipv6Listings listings(kMaxIpv6Listings);
  return listings;
}

}  // namespace

void ListIpv6Network(const Ipv6Network& network, uint32_t ttl_ms) {
  const uint64_t ttl = ttl_ms != 0 ? ttl_ms : settings::BlacklistTtlMs();
  const uint64_t now = support::GetTickCount64();
  Listings().List(network, now > UINT64_MAX - ttl ? UINT64_MAX : now + ttl);
}

bool Ipv6NetworkListed(const Ipv6Network& network) { return Listings().Listed(network); }

size_t SweepIpv6Listings() { return Listings().RemoveExpired(support::GetTickCount64()); }

void ResetIpv6Listings() { Listings().Clear(); }

size_t Ipv6ListingCount() { return Listings().size(); }

}  // namespace vorlyn::lists
