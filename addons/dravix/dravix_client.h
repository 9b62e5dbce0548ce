// The exports of a loaded dravix.so, for tests and benchmarks: binds them by name and passes
// names as short texts, as the plug-in does. Calls are as thread-safe as the library's.
#ifndef VORLYN_ADDONS_DRAVIX_DRAVIX_CLIENT_H_
#define VORLYN_ADDONS_DRAVIX_DRAVIX_CLIENT_H_

#include <array>
#include <cstring>
#include <string>

#include "abi/addon_exports.h"
#include "abi/dravix_exports.h"

namespace vorlyn::dravix {

struct DravixClient {
  QueryIPAddressFn query = nullptr;
  DNSCacheCountFn cache_count = nullptr;
  DNSCacheHitRateFn hit_rate = nullptr;
  DNSBLErrorCountFn error_count = nullptr;

  bool ok() const { return query && cache_count && hit_rate && error_count; }

  // QueryIPAddress with name cut to 255 characters; *info goes in as 0.
  int32_t Query(const std::string& name, int32_t* info = nullptr) const {
    std::array<unsigned char, 256> text{};
    const size_t n = name.size() < 255 ? name.size() : 255;
    text[0] = static_cast<unsigned char>(n);
    std::memcpy(text.data() + 1, name.data(), n);
    const unsigned char empty[1] = {0};
    int32_t local = 0;
    int32_t* out = info ? info : &local;
    *out = 0;
    return query(text.data(), out, empty);
  }
};

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_DRAVIX_CLIENT_H_
