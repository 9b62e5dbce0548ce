/*
 * Checks SipHash24 against published results under a fixed key, and KeyedHash, whose key is
 * random, only for being repeatable and for telling texts apart.
 */
#include "support/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::support {
namespace {

TEST(HashTest, SipHashReferenceVectors) {
  // The reference vectors of the algorithm's authors: key 00..0f, message 00..(n-1).
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  // The lengths lie around the 8-byte word: 7 and 15 fill the last word beside the length byte, 8
  // leaves nothing over for it.
  struct Case {
    size_t length;
    uint64_t want;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  std::string message;
  for (int i = 0; i < 64; ++i) message.push_back(static_cast<char>(i));
  for (const Case& c : cases) {
    EXPECT_EQ(SipHash24(key, std::string_view(message).substr(0, c.length)), c.want)
        << "length " << c.length;
  }
}

TEST(HashTest, KeyedHashIsStableWithinTheProcessAndTellsTextsApart) {
  EXPECT_EQ(KeyedHash("198.51.100.19"), KeyedHash(std::string("198.51.100.19")));
  // These share the old rotate-and-xor hash.
  EXPECT_NE(KeyedHash("198.51.100.19"), KeyedHash("198.51.100.25"));
  // Under a random key a clash stays possible, with a chance of about 1 in 2^64 for a pair.
  EXPECT_NE(KeyedHash("127.0.0.10"), KeyedHash("127.0.0.38"));
}

}  // namespace
}  // namespace vorlyn::support
