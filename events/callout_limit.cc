/*
 * Limits callouts with one due time per network instead of a counter. Allow first drops networks
 * whose due time has passed, then tests and moves the due time of the one asked about. Two
 * containers are kept in step under one mutex: entries_ finds a network by name, by_due_ orders
 * the same networks for expiry and eviction.
 */
#include "events/callout_limit.h"

#include "support/ip_address.h"

namespace vorlyn::events {
namespace {

constexpr uint64_t kMinuteUs = 60ull * 1000 * 1000;

}  // namespace

std::string CalloutNetwork(std::string_view client_ip) {
  uint32_t ipv4 = 0;
  support::IPv6Bytes ipv6;
  if (!support::ParseDottedIPv4(client_ip, &ipv4)) {
    if (!support::ParseIPv6(client_ip, &ipv6)) return std::string(client_ip);
    if (!support::IsIPv4Mapped(ipv6, &ipv4)) return support::ClientKeyText(client_ip, 64);
  }
  return support::FormatIPv4(ipv4 & 0xFFFFFF00u) + "/24";
}

// At least one, so by_due_ has an entry to give up whenever Allow finds the table full.
CalloutLimiter::CalloutLimiter(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

CalloutLimiter::Decision CalloutLimiter::Allow(const std::string& network, uint32_t per_minute,
                                               uint64_t now) {
  Decision decision;
  if (per_minute == 0) return decision;
  // Each callout moves the network's due time on by one interval; a callout is allowed while
  // that leaves the due time less than a minute ahead: per_minute at once from whole.
  const uint64_t interval = kMinuteUs / per_minute;
  const uint64_t now_us = now * 1000;
  std::lock_guard<std::mutex> lock(mu_);
  while (!by_due_.empty() && by_due_.begin()->first <= now_us) {
    Erase(entries_.find(by_due_.begin()->second));
  }
  auto it = entries_.find(network);
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) Erase(entries_.find(by_due_.begin()->second));
    it = entries_.emplace(network, Entry{now_us, false}).first;
    by_due_.emplace(now_us, network);
  }
  Entry& entry = it->second;
  const uint64_t from = entry.due_us > now_us ? entry.due_us : now_us;
  // With per_minute 6 the interval is 10 seconds: six calls at once bring the due time 60 seconds
  // ahead, a seventh would make it 70 and is refused. A refusal leaves the due time alone.
  if (from + interval - now_us > kMinuteUs) {
    decision.allowed = false;
    decision.first_refusal = !entry.refusing;
    entry.refusing = true;
    return decision;
  }
  // The due time is part of the set's key, so the old pair must go before due_us changes.
  by_due_.erase({entry.due_us, network});
  entry.due_us = from + interval;
  entry.refusing = false;
  by_due_.emplace(entry.due_us, network);
  return decision;
}

size_t CalloutLimiter::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

void CalloutLimiter::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
  by_due_.clear();
}

void CalloutLimiter::Erase(std::unordered_map<std::string, Entry>::iterator it) {
  if (it == entries_.end()) return;
  // This comes first because the key is read from the entry that the next line destroys.
  by_due_.erase({it->second.due_us, it->first});
  entries_.erase(it);
}

CalloutLimiter& PrimaryCallouts() {
  static CalloutLimiter callouts(8192);
  return callouts;
}

}  // namespace vorlyn::events
