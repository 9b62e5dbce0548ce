/*
 * Tests hashing and checking against the real libcrypt: a round trip with near misses, then a
 * table of stored strings by method.
 */
#include "smtpd/password_hash.h"

#include <gtest/gtest.h>

namespace vorlyn::smtpd {
namespace {

TEST(PasswordHashTest, HashVerifies) {
  const std::string hash = HashPassword("s3cret");
  ASSERT_TRUE(hash.starts_with("$y$")) << hash;
  EXPECT_NE(HashPassword("s3cret"), hash) << "a fresh salt each time";
  EXPECT_TRUE(VerifyPassword("s3cret", hash));
  EXPECT_FALSE(VerifyPassword("s3cret ", hash));
  EXPECT_FALSE(VerifyPassword("", hash));
  // The explicit length 8 keeps the NUL and the "x" in the string; cut at the NUL it would be the
  // right password.
  EXPECT_FALSE(VerifyPassword(std::string("s3cret\0x", 8), hash));
}

// A string of another method must fail in both functions, so VerifyPassword() cannot accept what
// IsSupportedHash() refuses.
TEST(PasswordHashTest, OnlyYescryptAndSha512) {
  // "password" hashed with SHA-512, salt "saltsalt".
  const char* sha512 =
      "$6$saltsalt$qFmFH.bQmmtXzyBY0s9v7Oicd2z4XSIecDzlB5KiA2/jctKu9YterLp8wwnSq.qc.eoxqOmSuNp2xS0ktL3nh/";
  struct Case {
    const char* hash;
    bool want_supported;
    bool want_verified;
  } cases[] = {
      {sha512, true, true},
      {"$1$saltsalt$qjXMvbEw8oaL.CzflDugX/", false, false},  // MD5
      {"saltJH6rk3yXwzY", false, false},                      // DES
      {"", false, false},
      {"!", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSupportedHash(c.hash), c.want_supported) << c.hash;
    EXPECT_EQ(VerifyPassword("password", c.hash), c.want_verified) << c.hash;
  }
}

}  // namespace
}  // namespace vorlyn::smtpd
