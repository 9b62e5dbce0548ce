// What the query service needs of DNS: the first A record of one name, with its time to live.
// Implementations are safe from many threads at once and return within their time-out.
#ifndef VORLYN_ADDONS_DRAVIX_RESOLVER_H_
#define VORLYN_ADDONS_DRAVIX_RESOLVER_H_

#include <cstdint>
#include <string>

namespace vorlyn::dravix {

struct LookupResult {
  enum class Kind {
    kAddress,   // an A record: address and ttl_seconds are set
    kNoRecord,  // NXDOMAIN or no A record; ttl_seconds is the negative-answer TTL if has_ttl
    kFailure,   // no usable answer (time-out, refusal, server failure); error says which
  };
  Kind kind = Kind::kFailure;
  uint32_t address = 0;  // a << 24 | b << 16 | c << 8 | d for a.b.c.d
  uint32_t ttl_seconds = 0;
  bool has_ttl = false;
  std::string error;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Asks for the A records of name (a full DNS name, no trailing dot).
  virtual LookupResult LookupA(const std::string& name) = 0;
};

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_RESOLVER_H_
