// The blocklist queries behind the exports: turns a name into a lookup under the right zone,
// answers repeated names from the cache, makes identical lookups that are in flight at the
// same moment once (the others wait for its answer), and keeps the hit and error counts.
// Internally locked; any thread may call it. The lock is never held while a lookup runs.
#ifndef VORLYN_ADDONS_DRAVIX_BLOCKLIST_SERVICE_H_
#define VORLYN_ADDONS_DRAVIX_BLOCKLIST_SERVICE_H_

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "addons/dravix/answer_cache.h"
#include "addons/dravix/config.h"
#include "addons/dravix/log_sink.h"
#include "addons/dravix/query_name.h"
#include "addons/dravix/resolver.h"
#include "addons/dravix/warning_limiter.h"

namespace vorlyn::dravix {

// Info for a cache answer that dropped no expired entry.
constexpr int32_t kCacheHitOnly = static_cast<int32_t>(0x80000001u);
// How long a failed or timed-out lookup is remembered (at most CacheMaxSeconds).
constexpr uint32_t kFailureCacheSeconds = 5;
// The answers kept at most; a full cache gives up the entry that expires first.
constexpr size_t kCacheCapacity = 100000;

struct QueryAnswer {
  int32_t code;  // the last number of the most severe A record; 0 when not listed
  // kCacheHitOnly: from the cache, nothing dropped; -n: from the cache, n expired entries
  // dropped; +n: not from the cache, n dropped; 0: not from the cache, nothing dropped.
  int32_t info;
};

// The code that the plug-in reads from the records of one answer: the most severe one, whatever
// their order. For an address: SBL (2, 3, 9) over XBL (4 to 7) over PBL (10, 11) over any
// other; for a domain: a DBL listing (2, 4, 5, 6) over any other; among equals the lowest.
int32_t MostSevereCode(const std::vector<uint32_t>& records, bool address);

class BlocklistService {
 public:
  BlocklistService(DravixConfig config, std::unique_ptr<Resolver> resolver, LogSink log);
  BlocklistService(const BlocklistService&) = delete;
  BlocklistService& operator=(const BlocklistService&) = delete;

  // Asks about name (an IPv4 address or a host name) at now on the millisecond clock. A name
  // that is neither is not looked up and gets {0, 0}. Of several records the code is the most
  // severe one's (MostSevereCode).
  QueryAnswer Query(std::string_view name, uint64_t now);

  // The answers for several DNS names at once, in order: from the cache where it has them,
  // the others looked up together (one round trip), each name once however many threads ask
  // for it. *dropped gets the expired entries removed, *hits the answers from the cache.
  std::vector<CachedAnswer> LookupNames(const std::vector<BlocklistQuery>& queries, uint64_t now,
                                        size_t* dropped, size_t* hits);

  // The TXT texts of the names ("" where there is none), from the cache where it has them,
  // the others asked together and once however many threads ask; kept as long as A answers.
  std::vector<std::string> LookupTxt(const std::vector<std::string>& names, uint64_t now);

  // The names asked of the resolver directly: no cache, no sharing, no warnings (probes).
  std::vector<CachedAnswer> ProbeNames(const std::vector<std::string>& names);

  // Told of every answer LookupNames gives (the zone and what it meant), outside the lock.
  // Set once, before the service is used from other threads.
  void SetAnswerObserver(std::function<void(const std::string& zone, AnswerStatus)> observer) {
    observer_ = std::move(observer);
  }

  const DravixConfig& config() const { return config_; }

  int32_t CacheCount() const;
  // Cache answers in percent of all answered names, over the service's life.
  int32_t HitRate() const;
  // Names that were not in the cache: each started a lookup or joined one in flight.
  uint64_t Misses() const;
  // Answers that were the blocklist's error codes (127.255.255.0/24) or no blocklist answer
  // at all (outside 127.0.0.0/8).
  int32_t ErrorCount() const;

 private:
  struct Pending {
    bool done = false;
    CachedAnswer answer;
  };
  struct Outcome {
    CachedAnswer answer;
    uint64_t keep_ms;
    std::string warning_key;  // empty: nothing to warn about
    std::string warning;
    bool error_answer;
  };

  // LookupNames for A records, or for TXT records (txt): cached under "TXT <name>".
  std::vector<CachedAnswer> Lookup(const std::vector<BlocklistQuery>& queries, uint64_t now,
                                   size_t* dropped, size_t* hits, bool txt);
  // What a lookup's result means: the code, how long to keep it, what to warn about.
  Outcome Judge(const std::string& name, const std::string& zone, const LookupResult& result);
  uint64_t ClampedTtlMs(uint32_t ttl_seconds, bool has_ttl) const;
  // Waits for another thread's lookup of the same name.
  CachedAnswer AwaitPending(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Pending>& p);

  const DravixConfig config_;
  const std::unique_ptr<Resolver> resolver_;
  const LogSink log_;
  std::function<void(const std::string& zone, AnswerStatus)> observer_;

  mutable std::mutex mu_;
  std::condition_variable lookup_done_;
  // Guarded by mu_.
  AnswerCache cache_{kCacheCapacity};
  std::unordered_map<std::string, std::shared_ptr<Pending>> in_flight_;
  WarningLimiter warnings_;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
  uint64_t error_answers_ = 0;
};

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_BLOCKLIST_SERVICE_H_
