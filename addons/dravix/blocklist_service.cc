/*
 * Answers a name from the cache or from one resolver call shared by the threads that ask for it at
 * the same moment. Query checks the cache under mu_ and either joins a Pending in in_flight_ or
 * registers its own; the registering thread calls the resolver unlocked and has Judge turn the
 * result into a code, a keep time and a warning. It then retakes the lock to store and publish the
 * outcome, wakes the waiters and logs last, outside the lock. Cache expiry and warning intervals
 * run on the caller's now.
 */
#include "addons/dravix/blocklist_service.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "addons/dravix/query_name.h"

namespace vorlyn::dravix {
namespace {

constexpr uint64_t kWarningIntervalMs = 3600 * 1000;
constexpr uint32_t kErrorAnswerNet = 0x7FFFFF;  // 127.255.255.0/24, shifted right by 8
constexpr uint32_t kLoopbackNet = 127;          // 127.0.0.0/8, shifted right by 24

int32_t ToInt32(uint64_t n) {
  return static_cast<int32_t>(std::min<uint64_t>(n, std::numeric_limits<int32_t>::max()));
}

// A dropped count as Info carries it; never so large that its negative reads as kCacheHitOnly.
int32_t DroppedInfo(size_t dropped) {
  // Query negates this count: -2147483647 is 0x80000001, which is kCacheHitOnly, so 2147483646 is
  // the largest usable value.
  return static_cast<int32_t>(std::min<uint64_t>(dropped, std::numeric_limits<int32_t>::max() - 1));
}

// The first number sits in the top byte: 0x7FFFFFFE gives 127.255.255.254.
std::string Dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
         std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF);
}

// What the blocklist operator's error answers mean.
std::string ErrorAnswerMeaning(uint32_t last) {
  switch (last) {
    case 252:
      return "query refused: the zone name is not one it serves";
    case 254:
      return "query refused: it does not answer queries through this resolver (public or open "
             "resolver)";
    case 255:
      return "query refused: too many queries (rate limited)";
    default:
      return "an error code of the blocklist";
  }
}

}  // namespace

BlocklistService::BlocklistService(DravixConfig config, std::unique_ptr<Resolver> resolver,
                                   LogSink log)
    : config_(std::move(config)),
      resolver_(std::move(resolver)),
      log_(std::move(log)),
      warnings_(kWarningIntervalMs) {}

QueryAnswer BlocklistService::Query(std::string_view name, uint64_t now) {
  const std::optional<BlocklistQuery> query =
      MakeBlocklistQuery(name, config_.ip_zone, config_.domain_zone);
  // Returns before the lock, so a rejected name changes no counter and drops no expired entry.
  if (!query) return {0, 0};

  std::shared_ptr<Pending> pending;
  size_t dropped = 0;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Runs before Find, so an expired entry for this very name is counted in dropped and then
    // looked up afresh.
    dropped = cache_.DropExpired(now);
    if (const std::optional<int32_t> code = cache_.Find(query->name, now)) {
      ++hits_;
      return {*code, dropped == 0 ? kCacheHitOnly : -DroppedInfo(dropped)};
    }
    ++misses_;
    auto mine = std::make_shared<Pending>();
    // try_emplace leaves an existing entry alone, so pending is either ours or that of the thread
    // already looking up.
    auto [it, first] = in_flight_.try_emplace(query->name, mine);
    pending = it->second;
    if (!first) return {AwaitPending(lock, pending), DroppedInfo(dropped)};
  }

  // This thread makes the lookup; whatever happens, the waiters are released.
  Outcome outcome{0, 0, {}, {}, false};
  std::string line;
  try {
    LookupResult result;
    try {
      result = resolver_->LookupA(query->name);
    } catch (...) {
      // A throwing resolver is judged like any other result, so it too can be cached and warned
      // about.
      result = LookupResult{};
      result.error = "the resolver failed";
    }
    outcome = Judge(query->name, query->zone, result);
  } catch (...) {
    outcome = Outcome{0, 0, {}, {}, false};
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    try {
      // Expiry counts from the now passed in, not from the lookup's end; a keep time of 0 stores
      // nothing.
      if (outcome.keep_ms > 0) cache_.Store(query->name, outcome.code, now + outcome.keep_ms);
      if (outcome.error_answer) ++error_answers_;
      uint64_t held_back = 0;
      if (!outcome.warning_key.empty() && warnings_.Allow(outcome.warning_key, now, &held_back)) {
        line = outcome.warning;
        if (held_back > 0) {
          line += " (" + std::to_string(held_back) + " more like it since the last warning)";
        }
      }
    } catch (...) {
    }
    pending->done = true;
    pending->code = outcome.code;
    // Waiters hold their own shared_ptr, so the Pending outlives this erase.
    in_flight_.erase(query->name);
  }
  // One condition variable serves all names, so everyone is woken and each waiter checks its own
  // done flag.
  lookup_done_.notify_all();
  if (!line.empty()) log_(line);
  return {outcome.code, DroppedInfo(dropped)};
}

int32_t BlocklistService::AwaitPending(std::unique_lock<std::mutex>& lock,
                                       const std::shared_ptr<Pending>& p) {
  // The lookup ends within its time-out; the bound here only guards against a stuck resolver.
  const auto bound = std::chrono::milliseconds(2 * int64_t{config_.timeout_ms} + 1000);
  // Releases mu_ while waiting. With timeout_ms 2000 the bound is 5000 ms, after which the name
  // counts as not listed.
  if (!lookup_done_.wait_for(lock, bound, [&] { return p->done; })) return 0;
  return p->code;
}

BlocklistService::Outcome BlocklistService::Judge(const std::string& name, const std::string& zone,
                                                  const LookupResult& result) {
  Outcome outcome{0, ClampedTtlMs(result.ttl_seconds, result.has_ttl), {}, {}, false};
  switch (result.kind) {
    case LookupResult::Kind::kAddress: {
      const uint32_t a = result.address;
      if (a >> 8 == kErrorAnswerNet) {
        outcome.error_answer = true;
        outcome.warning_key = zone + " error answer";
        outcome.warning = zone + " answered " + Dotted(a) + " for " + name + " (" +
                          ErrorAnswerMeaning(a & 0xFF) + "); counted as not listed";
      } else if (a >> 24 != kLoopbackNet) {
        outcome.error_answer = true;
        outcome.warning_key = zone + " foreign answer";
        outcome.warning = zone + " answered " + Dotted(a) + " for " + name +
                          ", which is no blocklist answer (outside 127.0.0.0/8); counted as "
                          "not listed";
      } else {
        outcome.code = static_cast<int32_t>(a & 0xFF);
      }
      break;
    }
    case LookupResult::Kind::kNoRecord:
      break;
    case LookupResult::Kind::kFailure:
      // Replaces the TTL-based time and ignores the minimum: a maximum of 2 seconds gives 2000 ms,
      // not 5000.
      outcome.keep_ms =
          uint64_t{std::min<uint32_t>(kFailureCacheSeconds,
                                      static_cast<uint32_t>(config_.cache_max_seconds))} *
          1000;
      outcome.warning_key = zone + " failure";
      outcome.warning =
          "lookup of " + name + " failed: " + result.error + "; counted as not listed";
      break;
  }
  return outcome;
}

uint64_t BlocklistService::ClampedTtlMs(uint32_t ttl_seconds, bool has_ttl) const {
  const auto min = static_cast<uint32_t>(config_.cache_min_seconds);
  const auto max = static_cast<uint32_t>(config_.cache_max_seconds);
  // std::clamp requires min <= max, which ReadDravixConfig ensures. With bounds 10 and 1000, a TTL
  // of 3 gives 10000 ms.
  const uint32_t seconds = has_ttl ? std::clamp(ttl_seconds, min, max) : min;
  return uint64_t{seconds} * 1000;
}

int32_t BlocklistService::CacheCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ToInt32(cache_.size());
}

int32_t BlocklistService::HitRate() const {
  std::lock_guard<std::mutex> lock(mu_);
  const uint64_t total = hits_ + misses_;
  // Rounds down, so 2 hits in 6 give 33; the zero check avoids dividing by zero before the first
  // counted name.
  return total == 0 ? 0 : static_cast<int32_t>(hits_ * 100 / total);
}

uint64_t BlocklistService::Misses() const {
  std::lock_guard<std::mutex> lock(mu_);
  return misses_;
}

int32_t BlocklistService::ErrorCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ToInt32(error_answers_);
}

}  // namespace vorlyn::dravix
