/*
 * Computes SipHash-2-4: SipHash24 feeds the data as 64-bit words into a SipState, two rounds for
 * each, then runs four closing rounds and folds the state into one value. KeyedHash does this
 * under a key drawn once per process, so its results differ between runs and must not be stored or
 * compared across processes.
 */
#include "support/hash.h"

#include <cstring>
#include <random>

namespace vorlyn::support {
namespace {

// b must be 1 to 63; 0 would shift right by 64, which is undefined.
constexpr uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  void Absorb(uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

// Built byte by byte, so the result does not depend on the machine's byte order or on alignment. n
// may be 0 to 8.
uint64_t LoadLittleEndian(const unsigned char* p, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

SipKey RandomKey() {
  std::random_device device;
  SipKey key{};
  for (uint64_t& half : key) {
    half = static_cast<uint64_t>(device()) << 32 | static_cast<uint64_t>(device());
  }
  return key;
}

const SipKey& ProcessKey() {
  // Drawn on first use, and only once even if several threads arrive together.
  static const SipKey key = RandomKey();
  return key;
}

}  // namespace

uint64_t SipHash24(const SipKey& key, std::string_view data) {
  SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL,
             key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t whole = data.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) s.Absorb(LoadLittleEndian(p + i, 8));
  // The last word holds the 0 to 7 bytes left over and, in its top byte, the length modulo 256. It
  // is absorbed even when no bytes are left, so empty data still contributes a word.
  s.Absorb(LoadLittleEndian(p + whole, data.size() - whole) |
           static_cast<uint64_t>(data.size() & 0xff) << 56);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t KeyedHash(std::string_view data) { return SipHash24(ProcessKey(), data); }

}  // namespace vorlyn::support
