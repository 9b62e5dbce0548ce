// What the query service needs of DNS: the A records of a name, with their time to live, one
// name at a time or several at once. Implementations are safe from many threads at once and
// return within their time-out.
#ifndef VORLYN_ADDONS_DRAVIX_RESOLVER_H_
#define VORLYN_ADDONS_DRAVIX_RESOLVER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::dravix {

struct LookupResult {
  enum class Kind {
    kAddress,   // A records: addresses and ttl_seconds are set
    kNoRecord,  // NXDOMAIN or no A record; ttl_seconds is the negative-answer TTL if has_ttl
    kFailure,   // no usable answer (time-out, refusal, server failure); error says which
  };
  Kind kind = Kind::kFailure;
  // Each record a << 24 | b << 16 | c << 8 | d for a.b.c.d, in the order of the answer; at
  // most kMaxRecordsRead, so that an answer with more than kMaxRecords shows it.
  std::vector<uint32_t> addresses;
  uint32_t ttl_seconds = 0;
  bool has_ttl = false;
  std::string error;
  std::string txt;  // for a TXT lookup (kAddress): the first record's strings joined
};

// An answer with more A records than this is no listing; resolvers read one more to tell.
constexpr size_t kMaxRecords = 16;
constexpr size_t kMaxRecordsRead = kMaxRecords + 1;

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Asks for the A records of name (a full DNS name, no trailing dot).
  virtual LookupResult LookupA(const std::string& name) = 0;
  // The A records of several names, asked at the same time: one result per name, in order.
  // The default asks them one after the other.
  virtual std::vector<LookupResult> LookupManyA(const std::vector<std::string>& names) {
    std::vector<LookupResult> results;
    results.reserve(names.size());
    for (const std::string& name : names) results.push_back(LookupA(name));
    return results;
  }
  // The TXT records of several names at once; kind kAddress with txt set when there is one.
  // The default has none.
  virtual std::vector<LookupResult> LookupManyTxt(const std::vector<std::string>& names) {
    LookupResult none;
    none.kind = LookupResult::Kind::kNoRecord;
    return std::vector<LookupResult>(names.size(), none);
  }
};

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_RESOLVER_H_
