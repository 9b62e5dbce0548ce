// Password hashes as the users file keeps them: crypt(3) strings of the yescrypt ("$y$") or
// SHA-512 ("$6$") method, made and checked with the system's libcrypt. Safe from any thread
// (crypt_r with per-call state).
#ifndef VORLYN_SMTPD_PASSWORD_HASH_H_
#define VORLYN_SMTPD_PASSWORD_HASH_H_

#include <string>
#include <string_view>

namespace vorlyn::smtpd {

// True when hash is of a method the server accepts.
bool IsSupportedHash(std::string_view hash);
// A new yescrypt hash with a fresh random salt; empty on failure.
std::string HashPassword(std::string_view password);
// True when password matches hash (compared in constant time); false for an unsupported
// hash, a password with a NUL, or any failure.
bool VerifyPassword(std::string_view password, std::string_view hash);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_PASSWORD_HASH_H_
