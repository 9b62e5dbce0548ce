// A resolver for tests of the query service: answers from a table that the test fills and
// counts the lookups per name. A name not in the table has no record. Optionally holds every
// lookup until Release(). Internally locked; any thread may call it.
#ifndef VORLYN_ADDONS_DRAVIX_FAKE_RESOLVER_H_
#define VORLYN_ADDONS_DRAVIX_FAKE_RESOLVER_H_

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "addons/dravix/resolver.h"

namespace vorlyn::dravix {

// Answers lookups from tables that the test fills and counts them by name, so a test can tell a
// cached answer from a new query. One mutex guards the tables, the counts and the hold flag. While
// held, LookupA counts its call first and then waits, so a test can see that a query has arrived
// before it calls Release. LookupManyTxt does not wait.
class FakeResolver final : public Resolver {
 public:
  void Set(const std::string& name, const LookupResult& result) {
    std::lock_guard<std::mutex> lock(mu_);
    results_[name] = result;
  }
  void SetTxt(const std::string& name, const std::string& txt) {
    std::lock_guard<std::mutex> lock(mu_);
    txt_[name] = txt;
  }
  // Gives one result per name, in the order asked. The counts are kept under "TXT " plus the name,
  // so Lookups("TXT x") is separate from the address lookups of x.
  std::vector<LookupResult> LookupManyTxt(const std::vector<std::string>& names) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<LookupResult> out;
    for (const std::string& name : names) {
      ++lookups_["TXT " + name];
      LookupResult r;
      r.kind = LookupResult::Kind::kNoRecord;
      if (auto it = txt_.find(name); it != txt_.end()) {
        r.kind = LookupResult::Kind::kAddress;
        r.txt = it->second;
      }
      out.push_back(r);
    }
    return out;
  }
  // Lookups wait until Release() while held.
  void Hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
    }
    // Notified after the lock is dropped, so that woken threads can take it at once; all are woken
    // because several lookups may be waiting.
    released_.notify_all();
  }
  int Lookups(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = lookups_.find(name);
    return it == lookups_.end() ? 0 : it->second;
  }
  // Includes the TXT lookups, one for each name in a batch.
  int TotalLookups() const {
    std::lock_guard<std::mutex> lock(mu_);
    int total = 0;
    for (const auto& [name, n] : lookups_) total += n;
    return total;
  }

  LookupResult LookupA(const std::string& name) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++lookups_[name];
    // The wait gives up the mutex, so Set and Release can run meanwhile. The table is read only
    // afterwards, so a result set during the hold is the one returned.
    released_.wait(lock, [&] { return !held_; });
    auto it = results_.find(name);
    if (it != results_.end()) return it->second;
    LookupResult none;
    none.kind = LookupResult::Kind::kNoRecord;
    return none;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable released_;
  std::map<std::string, LookupResult> results_;
  std::map<std::string, int> lookups_;
  std::map<std::string, std::string> txt_;
  bool held_ = false;
};

inline LookupResult Address(uint32_t a, uint32_t ttl) {
  LookupResult r;
  r.kind = LookupResult::Kind::kAddress;
  r.addresses = {a};
  r.ttl_seconds = ttl;
  r.has_ttl = true;
  return r;
}

inline LookupResult Addresses(std::vector<uint32_t> a, uint32_t ttl) {
  LookupResult r;
  r.kind = LookupResult::Kind::kAddress;
  r.addresses = std::move(a);
  r.ttl_seconds = ttl;
  r.has_ttl = true;
  return r;
}

inline LookupResult NoRecord() {
  LookupResult r;
  r.kind = LookupResult::Kind::kNoRecord;
  return r;
}

// Sets has_ttl even for a ttl of 0, which keeps a zero TTL distinct from an absent one.
inline LookupResult NoRecordWithTtl(uint32_t ttl) {
  LookupResult r = NoRecord();
  r.ttl_seconds = ttl;
  r.has_ttl = true;
  return r;
}

inline LookupResult Failure(const std::string& error) {
  LookupResult r;
  r.kind = LookupResult::Kind::kFailure;
  r.error = error;
  return r;
}

// The first octet goes in the high byte: Ip(127, 0, 0, 2) is 0x7F000002. Each part must be at most
// 255, or its bits run into the next octet up.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_FAKE_RESOLVER_H_
