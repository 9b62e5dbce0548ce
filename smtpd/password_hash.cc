/*
 * Makes and checks password hashes with libcrypt. Both directions refuse a password holding a NUL,
 * because crypt_r() reads C strings: "a\0b" would otherwise count as "a".
 */
#include "smtpd/password_hash.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace vorlyn::smtpd {
namespace {

// crypt_r's state is large (about 32 KiB): keep it off the stack and wipe it afterwards.
struct CryptState {
  crypt_data data{};
  ~CryptState() { explicit_bzero(&data, sizeof data); }
};

}  // namespace

bool IsSupportedHash(std::string_view hash) {
  return hash.starts_with("$y$") || hash.starts_with("$6$");
}

std::string HashPassword(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return std::string();
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random source asks libcrypt for the system's random bytes.
  if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return std::string();
  auto state = std::make_unique<CryptState>();
  const std::string phrase(password);
  const char* hash = crypt_r(phrase.c_str(), setting, &state->data);
  // libcrypt reports failure as null or as a string starting with "*", which no accepted hash
  // begins with.
  if (!hash || hash[0] == '*') return std::string();
  return hash;
}

bool VerifyPassword(std::string_view password, std::string_view hash) {
  if (!IsSupportedHash(hash) || password.find('\0') != std::string_view::npos) return false;
  auto state = std::make_unique<CryptState>();
  std::string phrase(password);
  // The stored hash serves as the setting: crypt_r() takes method, cost and salt from its front,
  // so the right password gives the same string again.
  const std::string setting(hash);
  const char* computed = crypt_r(phrase.c_str(), setting.c_str(), &state->data);
  explicit_bzero(phrase.data(), phrase.size());
  if (!computed || computed[0] == '*') return false;
  const size_t n = std::strlen(computed);
  if (n != hash.size()) return false;
  // Differences are gathered over the full length, so the time taken does not tell where the first
  // wrong byte is.
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) {
    diff |= static_cast<unsigned char>(computed[i] ^ hash[i]);
  }
  return diff == 0;
}

}  // namespace vorlyn::smtpd
