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

// The message published for a record pushed at now_ms on Redis's clock: origin, kind and
// fields separated by tabs, the subject last (it may hold a tab). Times are absolute.
std::string EncodeMessage(std::string_view origin, const Record& pushed, int64_t now_ms);

// A published message back as a record to apply, with times made relative to now_ms; nullopt
// for the channel's own messages (from origin) and for text that is no message of ours
// (*why says which, empty for our own).
std::optional<Record> DecodeMessage(std::string_view message, std::string_view origin,
                                    int64_t now_ms, std::string* why);

// Decimal digits with an optional "-", the whole text, fitting 64 bits.
bool ParseInt64(std::string_view text, int64_t* value);

// The log text of a record: its kind and key or subject, cut to a readable length.
std::string Describe(const Record& record);

}  // namespace vorlyn::velmar

#endif  // VORLYN_ADDONS_VELMAR_SHARED_RECORD_H_
