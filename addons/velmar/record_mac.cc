/*
 * Turns a record into one byte string, signs it and checks signatures. SignedText fixes the
 * layout, RecordMac computes the HMAC over it, and MacMatches computes the value afresh and
 * compares, so signing and checking share one path. An empty result from RecordMac stands for
 * failure and matches nothing.
 */
#include "addons/velmar/record_mac.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vorlyn::velmar {
namespace {

// Names the format, so a later one cannot be confused with this one.
constexpr std::string_view kDomain = "vorlyn-shared-addition-1";

void Field(std::string& out, std::string_view value) {
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += '\n';
}

}  // namespace

std::string SignedText(std::string_view prefix, const SignedFields& f) {
  std::string text;
  // The order is part of the format: moving, adding or dropping a field invalidates the HMACs
  // already made.
  Field(text, kDomain);
  Field(text, prefix);
  Field(text, std::to_string(f.kind));
  Field(text, std::to_string(f.list));
  Field(text, f.key);
  Field(text, f.subject);
  Field(text, std::to_string(f.time));
  Field(text, std::to_string(f.sent));
  Field(text, f.id);
  return text;
}

std::string RecordMac(std::string_view secret, std::string_view prefix, const SignedFields& fields) {
  if (secret.size() < kMinSecretBytes) return {};
  const std::string text = SignedText(prefix, fields);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest,
           &length) == nullptr ||
      length * 2 != kMacHexDigits) {
    return {};
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(kMacHexDigits);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  // A plain memset of a buffer about to go may be optimized away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(digest, sizeof digest);
  return hex;
}

bool MacMatches(std::string_view secret, std::string_view prefix, const SignedFields& fields,
                std::string_view mac) {
  // A failed RecordMac gives an empty want, which the length test refuses even against an empty
  // mac.
  const std::string want = RecordMac(secret, prefix, fields);
  // Only the length, which is public, decides before the constant-time comparison.
  if (want.size() != kMacHexDigits || mac.size() != kMacHexDigits) return false;
  return CRYPTO_memcmp(want.data(), mac.data(), kMacHexDigits) == 0;
}

}  // namespace vorlyn::velmar
