// One shared addition as the replication thread handles it, the text published for it on the
// site's channel, and the checks an addition read from Redis must pass before a host applies
// it. Pure functions; safe from any thread.
#ifndef VORLYN_ADDONS_VELMAR_SHARED_RECORD_H_
#define VORLYN_ADDONS_VELMAR_SHARED_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "abi/sharing_exports.h"
#include "addons/velmar/record_mac.h"

namespace vorlyn::velmar {

struct Record {
  int32_t kind = 0;
  int32_t list = 0;
  std::string key;
  std::string subject;
  int64_t ms = 0;
  int32_t count = 0;
};

struct Bounds {
  int64_t max_ttl_ms = 0;
  int64_t max_window_ms = 0;
  int32_t max_subject = 0;
  int32_t max_count = 0;
};

// A client key as the plug-in writes it, and only in that one spelling: a dotted IPv4
// address, a canonical IPv6 address, or a canonical IPv6 network "address/bits" (16 to 127)
// with no host bits set.
bool IsClientKey(std::string_view text);

// Each host reads Redis's clock over the network when it connects, so two hosts' readings
// differ by up to a round trip: times are allowed this far past their bounds, then clamped.
constexpr int64_t kClockSlackMs = 5000;

// Why a record read from Redis cannot be applied, or empty when it can: a key that is not a
// client key, time left or age out of bounds, a subject empty, too long or holding a line
// break or NUL, a count out of bounds.
std::string Refusal(const Record& record, const Bounds& bounds);
// Brings the times of an accepted record within its bounds (no negative age, no time left
// beyond the longest).
void Clamp(Record& record, const Bounds& bounds);

// The fields an addition's HMAC covers, for a record pushed and written at now_ms on Redis's
// clock under id; the views point into pushed and id.
SignedFields FieldsOf(const Record& pushed, int64_t now_ms, std::string_view id);

// The message published for an addition: its HMAC, id, time written, kind, list, record time,
// key and subject, separated by tabs, the subject last (it may hold a tab).
std::string EncodeMessage(std::string_view mac, const SignedFields& fields);

// A published message, parsed; the views point into the message's text.
struct Message {
  std::string_view mac;
  SignedFields fields;
};
// nullopt, with *why set, for text that is no message of ours.
std::optional<Message> ParseMessage(std::string_view text, std::string* why);

// The origin part of an id ("<origin>.<sequence>").
std::string_view OriginOf(std::string_view id);

// The record to apply for a message's fields read at now_ms, with times made relative.
Record ToRecord(const SignedFields& fields, int64_t now_ms);

// What a stored entry's member holds after its payload (the client of a blacklisting or a
// sighting, the learned subject, nothing for a watch count): "<payload>\t<sent>\t<id>\t<hmac>".
std::string StoredMember(std::string_view payload, int64_t sent, std::string_view id,
                         std::string_view mac);
struct StoredParts {
  std::string_view payload;
  int64_t sent = 0;
  std::string_view id;
  std::string_view mac;
};
// False for a member written in no such form (an unsigned one, say).
bool ParseStoredMember(std::string_view member, StoredParts* parts);

// Decimal digits with an optional "-", the whole text, fitting 64 bits.
bool ParseInt64(std::string_view text, int64_t* value);

// The log text of a record: its kind and key or subject, cut to a readable length.
std::string Describe(const Record& record);

}  // namespace vorlyn::velmar

#endif  // VORLYN_ADDONS_VELMAR_SHARED_RECORD_H_
