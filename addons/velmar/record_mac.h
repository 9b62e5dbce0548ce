// The site secret and the HMAC (HMAC-SHA-256, written as 64 lower-case hex digits) that every
// shared addition carries, published or stored. The HMAC covers the whole record: the site's
// key prefix, the kind, the list, the client key, the subject, the record's time (expiry,
// event time or learn time), the time it was written and its id, each field length-prefixed,
// so a valid record cannot be read as another kind, another client or another expiry. Pure
// functions; safe from any thread.
#ifndef VORLYN_ADDONS_VELMAR_RECORD_MAC_H_
#define VORLYN_ADDONS_VELMAR_RECORD_MAC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlyn::velmar {

// Shortest secret accepted, in bytes.
constexpr size_t kMinSecretBytes = 32;
constexpr size_t kMacHexDigits = 64;

// The fields an HMAC covers. Times are absolute milliseconds on Redis's clock.
struct SignedFields {
  int32_t kind = 0;
  int32_t list = 0;
  std::string_view key;
  std::string_view subject;
  int64_t time = 0;  // blacklisting: expiry; watch count, sighting: the event; learned: learn time
  int64_t sent = 0;  // when the writer wrote it
  std::string_view id;  // "<origin>.<sequence>": unique per addition
};

// The exact bytes the HMAC is taken over.
std::string SignedText(std::string_view prefix, const SignedFields& fields);

// HMAC-SHA-256 of the record under secret, in hex; empty when the library fails.
std::string RecordMac(std::string_view secret, std::string_view prefix, const SignedFields& fields);

// Whether mac is the record's HMAC, compared in constant time.
bool MacMatches(std::string_view secret, std::string_view prefix, const SignedFields& fields,
                std::string_view mac);

}  // namespace vorlyn::velmar

#endif  // VORLYN_ADDONS_VELMAR_RECORD_MAC_H_
