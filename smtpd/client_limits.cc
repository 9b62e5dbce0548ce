/*
 * Counts sessions, connections and failed AUTH attempts per client and decides whether a new
 * connection or AUTH attempt is refused. Admit(), Release(), AuthRefused() and AuthFailed() turn
 * the address into one or two keys before taking mu_, then work on the entries that index_ leads
 * to. Admit() and AuthFailed() go through Find(), which makes missing entries and drops old ones;
 * the other two look in index_ directly and never add any. Each admitted connection needs one
 * Release() for the same client, or its sessions stay counted and its entries cannot be evicted.
 */
#include "smtpd/client_limits.h"

#include "support/ip_address.h"

namespace vorlyn::smtpd {

ClientLimits::ClientLimits(const Limits& limits, size_t capacity)
    : limits_(limits), capacity_(capacity) {
  // The table never outgrows capacity_, so this one reservation means no insert has to rehash
  // while mu_ is held.
  index_.reserve(capacity_);
}

// The key the plug-in's lists use too: an IPv6 client by its /64, IPv4-mapped as IPv4.
std::string ClientLimits::Key(std::string_view client) {
  return support::ClientKeyText(client, 64);
}

ClientLimits::Keys ClientLimits::KeysOf(std::string_view client) const {
  Keys keys{Key(client), {}};
  // The "/64" ending marks an IPv6 client; an IPv4 one has no network key and is counted once.
  if (limits_.network_factor > 0 && keys.client.ends_with("/64")) {
    keys.network = support::ClientKeyText(client, 48);
  }
  return keys;
}

// An entry has expired when dropping it loses nothing: no session, a rate window that is over, no
// AUTH refusal running and no failures that still count. failures_start means something only while
// failures is above 0.
bool ClientLimits::Expired(const Entry& e, uint64_t now_ms) const {
  return e.sessions == 0 && now_ms - e.window_start >= kRateWindowMs &&
         now_ms >= e.auth_refused_until &&
         (e.failures == 0 ||
          now_ms - e.failures_start >= static_cast<uint64_t>(limits_.auth_block_ms));
}

// A base of 0 stays 0 after the multiplication, so a limit that is off is off for networks too.
int64_t ClientLimits::Limit(int64_t base, const Entry& e) const {
  return e.network ? base * limits_.network_factor : base;
}

void ClientLimits::Touch(Handle it) {
  // busy still names the list the entry sits in, so it must be read before it is updated. The
  // splice moves the node itself: handles and the key views in index_ stay valid.
  Order& from = it->busy ? busy_ : idle_;
  it->busy = it->sessions > 0;
  Order& to = it->busy ? busy_ : idle_;
  to.splice(to.begin(), from, it);
}

void ClientLimits::Erase(Handle it) {
  // The index goes first, because its key is a view of the string inside the list node that the
  // next line destroys.
  index_.erase(std::string_view(it->key));
  (it->busy ? busy_ : idle_).erase(it);
}

std::optional<ClientLimits::Handle> ClientLimits::Find(const std::string& key, bool network,
                                                       uint64_t now_ms, bool make,
                                                       const Entry* keep) {
  if (auto found = index_.find(key); found != index_.end()) {
    Touch(found->second);
    return found->second;
  }
  if (!make) return std::nullopt;
  // The least recently active entries are at the back of idle_: expired ones go first, and
  // in a full table the last one makes room.
  for (size_t i = 0; i < kExpiredPerEntry && !idle_.empty(); ++i) {
    const Handle last = std::prev(idle_.end());
    // A network entry made or found just before has no session yet and sits in idle_; evicting it
    // here would leave Admit() or AuthFailed() with a dead handle.
    if (&*last == keep || !Expired(*last, now_ms)) break;
    Erase(last);
  }
  if (index_.size() >= capacity_) {
    if (idle_.empty()) return std::nullopt;
    Handle last = std::prev(idle_.end());
    if (&*last == keep) {
      if (last == idle_.begin()) return std::nullopt;
      --last;
    }
    Erase(last);
  }
  Entry entry;
  entry.key = key;
  entry.network = network;
  entry.window_start = now_ms;
  idle_.push_front(std::move(entry));
  // The view is taken from the entry in its final place; one taken before the move could point
  // into the old string.
  index_.emplace(std::string_view(idle_.front().key), idle_.begin());
  return idle_.begin();
}

bool ClientLimits::CountConnection(Entry& e, uint64_t now_ms) const {
  if (now_ms - e.window_start >= kRateWindowMs) {
    e.window_start = now_ms;
    e.connections = 0;
  }
  ++e.connections;
  // The new connection is already counted, hence ">": with a limit of 5 the sixth is refused.
  // Refused ones count as well. SessionsFull() is asked before the session is counted, hence ">=".
  const int64_t limit = Limit(limits_.max_connect_rate, e);
  return limit > 0 && e.connections > limit;
}

bool ClientLimits::SessionsFull(const Entry& e) const {
  const int64_t limit = Limit(limits_.max_sessions, e);
  return limit > 0 && e.sessions >= limit;
}

void ClientLimits::CountFailure(Entry& e, uint64_t now_ms) const {
  const uint64_t window = static_cast<uint64_t>(limits_.auth_block_ms);
  if (e.failures == 0 || now_ms - e.failures_start >= window) {
    e.failures_start = now_ms;
    e.failures = 0;
  }
  if (++e.failures >= Limit(limits_.max_auth_failures, e)) {
    // With 3 failures allowed in 10,000 ms, failures at 0, 100 and 200 refuse AUTH until 10,200.
    // The count then starts again from 0.
    e.auth_refused_until = now_ms + window;
    e.failures = 0;
  }
}

ClientLimits::Admission ClientLimits::Admit(std::string_view client, uint64_t now_ms) {
  const Keys keys = KeysOf(client);
  std::lock_guard<std::mutex> lock(mu_);
  // The network first: a client it refuses gets no entry of its own, so that a flood from
  // one network's many /64s costs the table no more than its rate allows.
  std::optional<Handle> network;
  if (!keys.network.empty()) {
    network = Find(keys.network, /*network=*/true, now_ms, /*make=*/true);
    // The table has room for every client that can hold a session; this cannot fail while
    // it is larger than the sessions the server admits.
    if (!network) return Admission::kTooManySessions;
    if (CountConnection(**network, now_ms)) return Admission::kTooFast;
    if (SessionsFull(**network)) return Admission::kTooManySessions;
  }
  const std::optional<Handle> own = Find(keys.client, /*network=*/false, now_ms,
                                         /*make=*/true, network ? &**network : nullptr);
  if (!own) return Admission::kTooManySessions;
  if (CountConnection(**own, now_ms)) return Admission::kTooFast;
  if (SessionsFull(**own)) return Admission::kTooManySessions;
  // Sessions go up only after both entries have passed every check, so a refused connection leaves
  // nothing to release. Touch() then moves the entries to busy_, out of reach of eviction.
  for (const std::optional<Handle>& it : {network, own}) {
    if (!it) continue;
    ++(*it)->sessions;
    Touch(*it);
  }
  return Admission::kAdmitted;
}

void ClientLimits::Release(std::string_view client) {
  const Keys keys = KeysOf(client);
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string* key : {&keys.client, &keys.network}) {
    if (key->empty()) continue;
    const auto found = index_.find(*key);
    // A Release() without a counted session is ignored, which keeps the count from going below 0.
    if (found == index_.end() || found->second->sessions == 0) continue;
    --found->second->sessions;
    Touch(found->second);
  }
}

bool ClientLimits::AuthRefused(std::string_view client, uint64_t now_ms) {
  const Keys keys = KeysOf(client);
  std::lock_guard<std::mutex> lock(mu_);
  // A refusal on either key is enough. The entry is not touched, so asking does not save it from
  // eviction.
  for (const std::string* key : {&keys.client, &keys.network}) {
    if (key->empty()) continue;
    const auto found = index_.find(*key);
    if (found != index_.end() && now_ms < found->second->auth_refused_until) return true;
  }
  return false;
}

void ClientLimits::AuthFailed(std::string_view client, uint64_t now_ms) {
  // With the limit at 0, CountFailure() would find its first failure already at the limit and
  // refuse AUTH.
  if (limits_.max_auth_failures <= 0) return;
  const Keys keys = KeysOf(client);
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<Handle> network;
  if (!keys.network.empty()) {
    network = Find(keys.network, /*network=*/true, now_ms, /*make=*/true);
    if (network) CountFailure(**network, now_ms);
  }
  const std::optional<Handle> own = Find(keys.client, /*network=*/false, now_ms,
                                         /*make=*/true, network ? &**network : nullptr);
  if (own) CountFailure(**own, now_ms);
}

size_t ClientLimits::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return index_.size();
}

}  // namespace vorlyn::smtpd
