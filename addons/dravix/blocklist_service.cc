/*
 * Turns names into blocklist queries and answers them from a cache or through the resolver,
 * judging what the returned records mean. Query and LookupNames lead to Lookup, as does LookupTxt
 * with a flag for text records. Lookup works in three steps: under mu_ it sorts the names into
 * cached, its own and those another thread is asking; without the lock it asks the resolver; under
 * mu_ again it stores the outcomes, wakes the waiters and collects their answers. Log lines and
 * the observer come last, outside the lock. ProbeNames goes straight to the resolver and shares
 * only Judge.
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

// Counts beyond the range of int32_t stop at its maximum instead of turning negative.
int32_t ToInt32(uint64_t n) {
  return static_cast<int32_t>(std::min<uint64_t>(n, std::numeric_limits<int32_t>::max()));
}

// A dropped count as Info carries it; never so large that its negative reads as kCacheHitOnly.
int32_t DroppedInfo(size_t dropped) {
  // kCacheHitOnly is -2147483647, so the count stops at 2147483646, whose negative is still a
  // different value.
  return static_cast<int32_t>(std::min<uint64_t>(dropped, std::numeric_limits<int32_t>::max() - 1));
}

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

// The levels matter only relative to each other. The same number can rank differently for an
// address and a domain: 4 is level 2 for the first and 1 for the second.
int Severity(int32_t code, bool address) {
  if (address) {
    switch (code) {
      case 2: case 3: case 9: return 3;
      case 4: case 5: case 6: case 7: return 2;
      case 10: case 11: return 1;
      default: return 0;
    }
  }
  switch (code) {
    case 2: case 4: case 5: case 6: return 1;
    default: return 0;
  }
}

}  // namespace

int32_t MostSevereCode(const std::vector<uint32_t>& records, bool address) {
  int32_t best = 0;
  // Starting below every level lets the first record win even when its code is unknown (level 0).
  // Without records the result is 0.
  int best_severity = -1;
  for (uint32_t record : records) {
    const auto code = static_cast<int32_t>(record & 0xFF);
    const int severity = Severity(code, address);
    // For an address, the last numbers 10, 4 and 3 have levels 1, 2 and 3, so 3 wins; 11 and 10
    // tie at level 1 and the lower, 10, wins in either order.
    if (severity > best_severity || (severity == best_severity && code < best)) {
      best = code;
      best_severity = severity;
    }
  }
  return best;
}

BlocklistService::BlocklistService(DravixConfig config, std::unique_ptr<Resolver> resolver,
                                   LogSink log)
    : config_(std::move(config)),
      resolver_(std::move(resolver)),
      log_(std::move(log)),
      warnings_(kWarningIntervalMs) {}

QueryAnswer BlocklistService::Query(std::string_view name, uint64_t now) {
  const std::optional<BlocklistQuery> query =
      MakeBlocklistQuery(name, config_.ip_zone, config_.domain_zone);
  // Returns before the cache is touched, so such a name neither drops expired entries nor counts
  // as a miss.
  if (!query) return {0, 0};
  size_t dropped = 0;
  size_t hits = 0;
  const std::vector<CachedAnswer> answers = LookupNames({*query}, now, &dropped, &hits);
  const int32_t code = answers.front().status == AnswerStatus::kListed
                           ? MostSevereCode(answers.front().records, query->address)
                           : 0;
  // With one name, hits is 0 or 1. Three dropped entries give -3 for a cached answer and 3 for one
  // that was looked up.
  if (hits > 0) return {code, dropped == 0 ? kCacheHitOnly : -DroppedInfo(dropped)};
  return {code, DroppedInfo(dropped)};
}

std::vector<CachedAnswer> BlocklistService::LookupNames(const std::vector<BlocklistQuery>& queries,
                                                        uint64_t now, size_t* dropped,
                                                        size_t* hits) {
  return Lookup(queries, now, dropped, hits, false);
}

std::vector<CachedAnswer> BlocklistService::Lookup(const std::vector<BlocklistQuery>& queries,
                                                   uint64_t now, size_t* dropped, size_t* hits,
                                                   bool txt) {
  // TXT answers are kept beside the A answers of the same name, and not counted as hits.
  const auto key = [txt](const BlocklistQuery& q) { return txt ? "TXT " + q.name : q.name; };
  std::vector<CachedAnswer> answers(queries.size());
  std::vector<std::shared_ptr<Pending>> pending(queries.size());
  std::vector<size_t> mine;     // indexes this thread looks up
  std::vector<size_t> waiting;  // indexes another thread is looking up
  *dropped = 0;
  *hits = 0;
  {
    std::unique_lock<std::mutex> lock(mu_);
    *dropped = cache_.DropExpired(now);
    // Cache and in_flight_ are checked under one hold of the lock; otherwise two threads could
    // both miss and both start the lookup.
    for (size_t i = 0; i < queries.size(); ++i) {
      if (std::optional<CachedAnswer> cached = cache_.Find(key(queries[i]), now)) {
        if (!txt) ++hits_;
        ++*hits;
        answers[i] = std::move(*cached);
        continue;
      }
      if (!txt) ++misses_;
      // Only the first to ask inserts the entry and owns the lookup. A name listed twice in
      // queries lands once in mine and once in waiting, and the second is served when this thread
      // finishes the first.
      auto [it, first] = in_flight_.try_emplace(key(queries[i]), nullptr);
      if (first) {
        it->second = std::make_shared<Pending>();
        mine.push_back(i);
      } else {
        waiting.push_back(i);
      }
      pending[i] = it->second;
    }
  }

  // This thread makes its lookups; whatever happens, the waiters are released.
  std::vector<Outcome> outcomes(mine.size(), Outcome{{}, 0, {}, {}, false});
  if (!mine.empty()) {
    try {
      std::vector<std::string> names;
      for (size_t i : mine) names.push_back(queries[i].name);
      std::vector<LookupResult> results;
      // A throwing resolver is treated like one that returned no results: for A lookups each name
      // then gets the failure made below, which Judge has remembered briefly and warned about.
      try {
        results = txt ? resolver_->LookupManyTxt(names) : resolver_->LookupManyA(names);
      } catch (...) {
        results.clear();
      }
      for (size_t k = 0; k < mine.size(); ++k) {
        if (txt) {
          const LookupResult& r = k < results.size() ? results[k] : LookupResult{};
          const bool failed = r.kind == LookupResult::Kind::kFailure;
          // Text answers skip Judge: they raise no warning, are not counted as error answers, and
          // only their txt has a meaning, not the status.
          outcomes[k] = Outcome{CachedAnswer{AnswerStatus::kNotListed, {}, r.txt},
                                failed ? uint64_t{kFailureCacheSeconds} * 1000
                                       : ClampedTtlMs(r.ttl_seconds, r.has_ttl),
                                {},
                                {},
                                false};
          continue;
        }
        LookupResult failed;
        failed.error = "the resolver failed";
        outcomes[k] = Judge(queries[mine[k]].name, queries[mine[k]].zone,
                            k < results.size() ? results[k] : failed);
      }
    } catch (...) {
      std::fill(outcomes.begin(), outcomes.end(), Outcome{{}, 0, {}, {}, false});
    }
  }
  std::vector<std::string> lines;
  {
    std::unique_lock<std::mutex> lock(mu_);
    for (size_t k = 0; k < mine.size(); ++k) {
      const BlocklistQuery& query = queries[mine[k]];
      Outcome& outcome = outcomes[k];
      // An exception while caching or building the warning must lose only those; the steps after
      // this block still have to release the waiters.
      try {
        // The lifetime counts from now, the caller's time at the start, so the time the lookup
        // took is part of it.
        if (outcome.keep_ms > 0) cache_.Store(key(query), outcome.answer, now + outcome.keep_ms);
        if (outcome.error_answer) ++error_answers_;
        uint64_t held_back = 0;
        // The key names the zone and the kind of trouble, not the name asked, so a thousand
        // failures in one zone share one limit.
        if (!outcome.warning_key.empty() &&
            warnings_.Allow(outcome.warning_key, now, &held_back)) {
          std::string line = outcome.warning;
          if (held_back > 0) {
            line += " (" + std::to_string(held_back) + " more like it since the last warning)";
          }
          lines.push_back(std::move(line));
        }
      } catch (...) {
      }
      // Waiters hold their own shared_ptr, so the entry can be erased while they still read it.
      // The answer is copied for them before it is moved into answers; the other order would hand
      // them an emptied one.
      pending[mine[k]]->done = true;
      pending[mine[k]]->answer = outcome.answer;
      answers[mine[k]] = std::move(outcome.answer);
      in_flight_.erase(key(query));
    }
    // Threads waiting for different names share this one condition variable, so all must wake and
    // check their own entry.
    if (!mine.empty()) lookup_done_.notify_all();
    // Waiting comes after this thread's own lookups are published, so two threads that each want a
    // name of the other cannot block each other.
    for (size_t i : waiting) answers[i] = AwaitPending(lock, pending[i]);
  }
  // The lock is free here, so a slow log or an observer that calls back into the service does not
  // hold up or deadlock other callers.
  for (const std::string& line : lines) log_(line);
  if (observer_ && !txt) {
    for (size_t i = 0; i < queries.size(); ++i) observer_(queries[i].zone, answers[i].status);
  }
  return answers;
}

std::vector<std::string> BlocklistService::LookupTxt(const std::vector<std::string>& names,
                                                     uint64_t now) {
  std::vector<BlocklistQuery> queries;
  // The names are asked as they stand; the zone stays empty, since neither a warning nor the
  // observer uses it for text lookups.
  for (const std::string& name : names) queries.push_back(BlocklistQuery{name, {}, false});
  size_t dropped = 0;
  size_t hits = 0;
  const std::vector<CachedAnswer> answers = Lookup(queries, now, &dropped, &hits, true);
  std::vector<std::string> texts;
  for (const CachedAnswer& a : answers) texts.push_back(a.txt);
  return texts;
}

std::vector<CachedAnswer> BlocklistService::ProbeNames(const std::vector<std::string>& names) {
  std::vector<LookupResult> results;
  try {
    results = resolver_->LookupManyA(names);
  } catch (...) {
    results.clear();
  }
  std::vector<CachedAnswer> answers;
  for (size_t i = 0; i < names.size(); ++i) {
    // Only the answer of Judge is used; its warning and error flag are dropped, so probes leave
    // ErrorCount unchanged. Names without a result count as failed.
    answers.push_back(i < results.size() ? Judge(names[i], {}, results[i]).answer
                                         : CachedAnswer{AnswerStatus::kFailed, {}, {}});
  }
  return answers;
}

CachedAnswer BlocklistService::AwaitPending(std::unique_lock<std::mutex>& lock,
                                            const std::shared_ptr<Pending>& p) {
  // The lookup ends within its time-out; the bound here only guards against a stuck resolver.
  const auto bound = std::chrono::milliseconds(2 * int64_t{config_.timeout_ms} + 1000);
  // wait_for gives up mu_ while it sleeps, which lets the other thread publish. A waiter that
  // gives up gets kFailed without caching it or disturbing the lookup.
  if (!lookup_done_.wait_for(lock, bound, [&] { return p->done; })) {
    return CachedAnswer{AnswerStatus::kFailed, {}, {}};
  }
  return p->answer;
}

BlocklistService::Outcome BlocklistService::Judge(const std::string& name, const std::string& zone,
                                                  const LookupResult& result) {
  // Every kind of answer but a failure keeps this lifetime, refusals and foreign answers included.
  Outcome outcome{{}, ClampedTtlMs(result.ttl_seconds, result.has_ttl), {}, {}, false};
  switch (result.kind) {
    case LookupResult::Kind::kAddress: {
      // Every record must be a listing code, else the answer as a whole is none.
      if (result.addresses.empty()) break;
      if (result.addresses.size() > kMaxRecords) {
        outcome.answer.status = AnswerStatus::kUnusable;
        outcome.error_answer = true;
        outcome.warning_key = zone + " foreign answer";
        outcome.warning = zone + " answered more than " + std::to_string(kMaxRecords) +
                          " records for " + name + ", which is no blocklist answer; counted as "
                          "not listed";
        break;
      }
      outcome.answer.status = AnswerStatus::kListed;
      for (uint32_t a : result.addresses) {
        if (a >> 8 == kErrorAnswerNet) {
          outcome.answer.status = AnswerStatus::kRefused;
          outcome.error_answer = true;
          outcome.warning_key = zone + " error answer";
          outcome.warning = zone + " answered " + Dotted(a) + " for " + name + " (" +
                            ErrorAnswerMeaning(a & 0xFF) + "); counted as not listed";
          break;
        }
        if (a >> 24 != kLoopbackNet) {
          outcome.answer.status = AnswerStatus::kUnusable;
          outcome.error_answer = true;
          outcome.warning_key = zone + " foreign answer";
          outcome.warning = zone + " answered " + Dotted(a) + " for " + name +
                            ", which is no blocklist answer (outside 127.0.0.0/8); counted as "
                            "not listed";
          break;
        }
      }
      // Records are kept only for a listing; one bad record among good ones leaves the list empty.
      if (outcome.answer.status == AnswerStatus::kListed) outcome.answer.records = result.addresses;
      break;
    }
    case LookupResult::Kind::kNoRecord:
      break;
    case LookupResult::Kind::kFailure:
      outcome.answer.status = AnswerStatus::kFailed;
      // With cache_max_seconds at 3 a failure is kept 3000 ms, at 60 it is kept 5000 ms, and at 0
      // it is not cached. It is not counted as an error answer.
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
  // With limits of 60 and 3600, a TTL of 30 becomes 60, 86400 becomes 3600, and an answer without
  // a TTL gets 60. std::clamp needs min to be no greater than max.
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
  // Rounds down: 1 hit and 2 misses give 33. Before the first lookup it is 0, which also avoids
  // dividing by zero.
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
