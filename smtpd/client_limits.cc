/*
 * Keeps one table entry per client key, holding its open sessions, its connection window and its
 * AUTH failures. A connection passes through Admit, and each admitted one needs one Release when
 * it ends; AuthFailed feeds the block that AuthRefused reports. Table access happens under mu_,
 * and time comes from the caller.
 */
#include "smtpd/client_limits.h"

#include "support/ip_address.h"

namespace vorlyn::smtpd {

// The key the plug-in's lists use too: an IPv6 client by its /64, IPv4-mapped as IPv4.
std::string ClientLimits::Key(std::string_view client) {
  return support::ClientKeyText(client, 64);
}

// An entry may go only when a fresh one would behave the same: no session open, the rate window
// over, no block running and no failures still counting. The differences are unsigned, so now_ms
// must not lie before the stored times.
bool ClientLimits::Idle(const Entry& e, uint64_t now_ms) const {
  return e.sessions == 0 && now_ms - e.window_start >= kRateWindowMs &&
         now_ms >= e.auth_refused_until &&
         (e.failures == 0 || now_ms - e.failures_start >= static_cast<uint64_t>(limits_.auth_block_ms));
}

void ClientLimits::Sweep(uint64_t now_ms) {
  last_sweep_ = now_ms;
  std::erase_if(clients_, [&](const auto& item) { return Idle(item.second, now_ms); });
}

// The pointer is into clients_ and a later sweep may erase its entry, so use it only while mu_
// stays held.
ClientLimits::Entry* ClientLimits::Find(const std::string& key, uint64_t now_ms, bool make) {
  auto it = clients_.find(key);
  if (it != clients_.end()) return &it->second;
  if (!make) return nullptr;
  // A full table is swept at most once a second, so that a flood of new addresses costs no
  // more than one pass per second.
  if (clients_.size() >= kMaxClients && now_ms - last_sweep_ >= 1000) Sweep(now_ms);
  if (clients_.size() >= kMaxClients) return nullptr;
  Entry& entry = clients_[key];
  entry.window_start = now_ms;
  return &entry;
}

// The rate is checked before the session count, and a refused attempt still counts towards the
// rate. Only kAdmitted takes a session, so only that result calls for a Release.
ClientLimits::Admission ClientLimits::Admit(std::string_view client, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry* e = Find(Key(client), now_ms, /*make=*/true);
  if (!e) return Admission::kAdmitted;
  // The window is fixed, not sliding: it starts anew with the first connection that comes a full
  // minute or more after its start.
  if (now_ms - e->window_start >= kRateWindowMs) {
    e->window_start = now_ms;
    e->connections = 0;
  }
  ++e->connections;
  if (limits_.max_connect_rate > 0 && e->connections > limits_.max_connect_rate) {
    return Admission::kTooFast;
  }
  if (limits_.max_sessions > 0 && e->sessions >= limits_.max_sessions) {
    return Admission::kTooManySessions;
  }
  ++e->sessions;
  return Admission::kAdmitted;
}

void ClientLimits::Release(std::string_view client) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = clients_.find(Key(client));
  // A client admitted while the table was full has no entry, and its release then changes nothing.
  if (it != clients_.end() && it->second.sessions > 0) --it->second.sessions;
}

bool ClientLimits::AuthRefused(std::string_view client, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  const Entry* e = Find(Key(client), now_ms, /*make=*/false);
  return e && now_ms < e->auth_refused_until;
}

void ClientLimits::AuthFailed(std::string_view client, uint64_t now_ms) {
  if (limits_.max_auth_failures <= 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  Entry* e = Find(Key(client), now_ms, /*make=*/true);
  if (!e) return;
  const uint64_t window = static_cast<uint64_t>(limits_.auth_block_ms);
  // The window runs from the first failure, not the latest, so later failures do not extend it.
  if (e->failures == 0 || now_ms - e->failures_start >= window) {
    e->failures_start = now_ms;
    e->failures = 0;
  }
  // With a limit of 3 and 10000 ms, failures at 0, 100 and 200 refuse AUTH until 10200. The count
  // restarts at zero, so another block takes the full number again.
  if (++e->failures >= limits_.max_auth_failures) {
    e->auth_refused_until = now_ms + window;
    e->failures = 0;
  }
}

size_t ClientLimits::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clients_.size();
}

}  // namespace vorlyn::smtpd
