// The blocklist queries behind the exports: turns a name into a lookup under the right zone,
// answers repeated names from the cache, makes identical lookups that are in flight at the
// same moment once (the others wait for its answer), and keeps the hit and error counts.
// Internally locked; any thread may call it. The lock is never held while a lookup runs.
#ifndef VORLYN_ADDONS_DRAVIX_BLOCKLIST_SERVICE_H_
#define VORLYN_ADDONS_DRAVIX_BLOCKLIST_SERVICE_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "addons/dravix/answer_cache.h"
#include "addons/dravix/config.h"
#include "addons/dravix/log_sink.h"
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
  int32_t code;  // the last number of the first A record; 0 when not listed
  // kCacheHitOnly: from the cache, nothing dropped; -n: from the cache, n expired entries
  // dropped; +n: not from the cache, n dropped; 0: not from the cache, nothing dropped.
  int32_t info;
};

class BlocklistService {
 public:
  BlocklistService(DravixConfig config, std::unique_ptr<Resolver> resolver, LogSink log);
  BlocklistService(const BlocklistService&) = delete;
  BlocklistService& operator=(const BlocklistService&) = delete;

  // Asks about name (an IPv4 address or a host name) at now on the millisecond clock. A name
  // that is neither is not looked up and gets {0, 0}.
  QueryAnswer Query(std::string_view name, uint64_t now);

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
    int32_t code = 0;
  };
  struct Outcome {
    int32_t code;
    uint64_t keep_ms;
    std::string warning_key;  // empty: nothing to warn about
    std::string warning;
    bool error_answer;
  };

  // What a lookup's result means: the code, how long to keep it, what to warn about.
  Outcome Judge(const std::string& name, const std::string& zone, const LookupResult& result);
  uint64_t ClampedTtlMs(uint32_t ttl_seconds, bool has_ttl) const;
  // Waits for another thread's lookup of the same name.
  int32_t AwaitPending(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Pending>& p);

  const DravixConfig config_;
  const std::unique_ptr<Resolver> resolver_;
  const LogSink log_;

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
