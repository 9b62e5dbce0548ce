// Keyed hashing of texts that outside clients choose: SipHash-2-4 under a key drawn at random
// when the library loads, so that no client can aim texts at one hash value or bucket.
// Safe from any thread.
#ifndef VORLYN_SUPPORT_HASH_H_
#define VORLYN_SUPPORT_HASH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlyn::support {

using SipKey = std::array<uint64_t, 2>;

// SipHash-2-4 of data under key (the two 64-bit halves, little-endian k0 and k1).
uint64_t SipHash24(const SipKey& key, std::string_view data);

// SipHash-2-4 under this process's random key.
uint64_t KeyedHash(std::string_view data);

// For hash tables keyed by outside text.
struct KeyedTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return static_cast<size_t>(KeyedHash(text)); }
};

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_HASH_H_
