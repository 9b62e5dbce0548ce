/*
 * Turns shared records into signed fields and tab-separated text, reads them back, and decides
 * whether a record may be applied. On the way out FieldsOf picks the fields, the caller computes
 * their HMAC, and EncodeMessage or StoredMember writes both as text. On the way in ParseMessage or
 * ParseStoredMember takes the text apart, ToRecord makes times relative, Refusal judges the record
 * and Clamp trims it. The parsers check only the length of the HMAC, so matching it is left to the
 * caller. Refusal has to come before Clamp, which would turn the -1 of a future learn time into a
 * valid 0.
 */
#include "addons/velmar/shared_record.h"

#include <charconv>
#include <vector>

#include "support/ip_address.h"

namespace vorlyn::velmar {
namespace {

// Formats the parsed bytes again and compares: "2001:DB8::1" parses, but comes back in lower case
// and so is refused. One host thus has one key.
bool IsCanonicalIPv6(std::string_view text, support::IPv6Bytes* bytes) {
  if (!support::ParseIPv6(text, bytes)) return false;
  uint32_t v4 = 0;
  // A mapped address is written as its IPv4 address.
  if (support::IsIPv4Mapped(*bytes, &v4)) return false;
  return support::FormatIPv6(*bytes) == text;
}

// Walks the bits from the prefix length to the end, highest bit of a byte first. For
// "2001:db8:1:2::1/64" it starts at byte 8 and fails at bit 127, which is mask 0x01 of byte 15.
bool HostBitsClear(const support::IPv6Bytes& bytes, int bits) {
  for (int i = bits; i < 128; ++i) {
    if (bytes[static_cast<size_t>(i / 8)] & (0x80 >> (i % 8))) return false;
  }
  return true;
}

// Splits into at most n fields at tabs; the last field keeps any further tabs.
std::vector<std::string_view> SplitFields(std::string_view text, size_t n) {
  std::vector<std::string_view> fields;
  // Stops one short of n so that the remainder becomes the last field: "a\tb\tc" with n = 2 gives
  // "a" and "b\tc". Empty text gives one empty field.
  while (fields.size() + 1 < n) {
    const size_t tab = text.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(text.substr(0, tab));
    text.remove_prefix(tab + 1);
  }
  fields.push_back(text);
  return fields;
}

// Compares the text itself, so "00" is refused although it is the number 0.
bool ParseList(std::string_view text, int32_t* list) {
  if (text == "0") *list = kSharedIpWatch;
  else if (text == "1") *list = kSharedBadSender;
  else return false;
  return true;
}

}  // namespace

// Twenty characters hold the longest 64-bit value, a minus and 19 digits. from_chars takes no
// leading space or plus and reports overflow; the ptr check refuses trailing text. "12x" still
// stores 12 before returning false, so the value counts only on true.
bool ParseInt64(std::string_view text, int64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

bool IsClientKey(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  uint32_t v4 = 0;
  if (support::ParseDottedIPv4(text, &v4)) return true;
  support::IPv6Bytes bytes{};
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return IsCanonicalIPv6(text, &bytes);
  const std::string_view bits_text = text.substr(slash + 1);
  int64_t bits = 0;
  if (bits_text.size() > 3 || bits_text.front() == '0' || !ParseInt64(bits_text, &bits) ||
      bits < 16 || bits > 127) {
    return false;
  }
  // The order matters: the first call fills bytes, which HostBitsClear then reads.
  return IsCanonicalIPv6(text.substr(0, slash), &bytes) &&
         HostBitsClear(bytes, static_cast<int>(bits));
}

// Meant for records that Refusal accepted, whose times may lie up to kClockSlackMs outside:
// 21600030 ms under a six hour bound becomes 21600000, and an age of -30 becomes 0.
void Clamp(Record& record, const Bounds& bounds) {
  if (record.ms < 0) record.ms = 0;
  const bool blacklisting = record.kind == kSharedBlacklist || record.kind == kSharedHostBlacklist;
  // A learned subject has no upper limit on its age, so its own value serves as the maximum.
  const int64_t max = blacklisting ? bounds.max_ttl_ms
                      : record.kind == kSharedSubjectLearned ? record.ms
                                                             : bounds.max_window_ms;
  if (record.ms > max) record.ms = max;
}

std::string Refusal(const Record& record, const Bounds& bounds) {
  // A learned subject belongs to no client, so its key is not checked.
  const bool has_key = record.kind != kSharedSubjectLearned;
  if (has_key && !IsClientKey(record.key)) return "not a client address";
  const bool has_subject = record.kind == kSharedSubjectSeen || record.kind == kSharedSubjectLearned;
  if (has_subject) {
    if (record.subject.empty()) return "empty subject";
    if (record.subject.size() > static_cast<size_t>(bounds.max_subject)) return "subject too long";
    // The explicit length 3 keeps the NUL in the search set; as a plain C string the set would end
    // before it.
    if (record.subject.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return "line break in the subject";
    }
  }
  if (record.count < 0 || record.count > bounds.max_count) return "count out of bounds";
  switch (record.kind) {
    case kSharedBlacklist:
    case kSharedHostBlacklist:
      // A time of 0 means already expired, so the clock slack is granted only at the upper end.
      if (record.ms < 1 || record.ms > bounds.max_ttl_ms + kClockSlackMs) {
        return "time to live out of bounds";
      }
      return {};
    case kSharedWatchAdd:
    case kSharedSubjectSeen:
      // An event may look slightly newer than now by the reader's clock: with a slack of 5000,
      // -5000 passes and -5001 does not.
      if (record.ms < -kClockSlackMs || record.ms > bounds.max_window_ms + kClockSlackMs) {
        return "age out of bounds";
      }
      return {};
    case kSharedWatchRemove:
      return {};
    case kSharedSubjectLearned:
      // ToRecord returns -1 for a learn time beyond the slack, and this is where it is refused.
      if (record.ms < 0) return "learned in the future";
      return {};
    default:
      return "unknown kind";
  }
}

// Sets only the fields its kind uses and leaves the others at their defaults, so that writer and
// reader compute the HMAC over the same values.
SignedFields FieldsOf(const Record& pushed, int64_t now_ms, std::string_view id) {
  SignedFields f;
  f.kind = pushed.kind;
  f.id = id;
  f.sent = now_ms;
  f.time = now_ms;
  switch (pushed.kind) {
    case kSharedBlacklist:
    case kSharedHostBlacklist:
      f.key = pushed.key;
      // A blacklisting carries its expiry: 1800000 ms left at now gives now + 1800000. The other
      // kinds keep now as the time of the event, and their pushed ms is not sent.
      f.time = now_ms + pushed.ms;
      break;
    case kSharedWatchAdd:
    case kSharedWatchRemove:
      f.list = pushed.list;
      f.key = pushed.key;
      break;
    case kSharedSubjectSeen:
      f.key = pushed.key;
      f.subject = pushed.subject;
      break;
    case kSharedSubjectLearned:
      f.subject = pushed.subject;
      break;
    default:
      break;
  }
  return f;
}

std::string EncodeMessage(std::string_view mac, const SignedFields& f) {
  std::string text(mac);
  // The order has to match the indexes in ParseMessage, where the HMAC is field 0 and the subject
  // field 7.
  for (const std::string& field :
       {std::string(f.id), std::to_string(f.sent), std::to_string(f.kind), std::to_string(f.list),
        std::to_string(f.time), std::string(f.key), std::string(f.subject)}) {
    text += '\t';
    text += field;
  }
  return text;
}

std::optional<Message> ParseMessage(std::string_view text, std::string* why) {
  why->clear();
  // With a limit of eight, a tab inside the subject stays in the last field.
  const std::vector<std::string_view> f = SplitFields(text, 8);
  // The count is tested first, since the later conditions index into the vector.
  if (f.size() != 8 || f[0].size() != kMacHexDigits || OriginOf(f[1]).empty()) {
    *why = "malformed message";
    return std::nullopt;
  }
  Message m;
  m.mac = f[0];
  m.fields.id = f[1];
  int64_t kind = 0, list = 0;
  if (!ParseInt64(f[2], &m.fields.sent) || !ParseInt64(f[3], &kind) || !ParseInt64(f[4], &list) ||
      !ParseInt64(f[5], &m.fields.time)) {
    *why = "malformed message";
    return std::nullopt;
  }
  // Checked on the 64-bit value before it is narrowed, so a huge number cannot wrap round into a
  // valid kind. Relies on these two being the lowest and highest kinds.
  if (kind < kSharedBlacklist || kind > kSharedHostBlacklist) {
    *why = "unknown kind";
    return std::nullopt;
  }
  int32_t parsed_list = 0;
  // Being a number is not enough for the list: 7 passed ParseInt64 above and is refused here.
  if (!ParseList(f[4], &parsed_list)) {
    *why = "malformed message";
    return std::nullopt;
  }
  m.fields.kind = static_cast<int32_t>(kind);
  m.fields.list = parsed_list;
  // Key and subject are taken as they stand; Refusal checks their contents later.
  m.fields.key = f[6];
  m.fields.subject = f[7];
  return m;
}

// Cuts at the first dot: "aaaa.7" gives "aaaa". "aaaa", ".7" and "aaaa." give an empty view, which
// both parsers treat as malformed.
std::string_view OriginOf(std::string_view id) {
  const size_t dot = id.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == id.size()) return {};
  return id.substr(0, dot);
}

Record ToRecord(const SignedFields& f, int64_t now_ms) {
  Record r;
  r.kind = f.kind;
  r.list = f.list;
  r.key = std::string(f.key);
  r.subject = std::string(f.subject);
  switch (f.kind) {
    case kSharedBlacklist:
    case kSharedHostBlacklist:
      r.ms = f.time - now_ms;
      break;
    // With now at 1000 and a slack of 5000, a learn time of 960 gives 40, 1010 gives 0, and 6001
    // gives -1.
    case kSharedSubjectLearned:
      // A learn time a little ahead (two hosts' readings of Redis's clock) is now.
      r.ms = now_ms >= f.time ? now_ms - f.time : (f.time - now_ms <= kClockSlackMs ? 0 : -1);
      break;
    default:
      break;  // one event, counted at the reader's now
  }
  return r;
}

std::string StoredMember(std::string_view payload, int64_t sent, std::string_view id,
                         std::string_view mac) {
  std::string member(payload);
  member += '\t';
  member += std::to_string(sent);
  member += '\t';
  member += id;
  member += '\t';
  member += mac;
  return member;
}

bool ParseStoredMember(std::string_view member, StoredParts* parts) {
  // From the right: the payload (a subject) may hold a tab.
  std::string_view rest = member;
  std::string_view tail[3];
  // Takes the HMAC, then the id, then the time sent, and leaves the rest as payload: "Win\ta
  // prize\t42\tab.3\t<hmac>" leaves "Win\ta prize". Fewer than three tabs means another form.
  for (int i = 2; i >= 0; --i) {
    const size_t tab = rest.rfind('\t');
    if (tab == std::string_view::npos) return false;
    tail[i] = rest.substr(tab + 1);
    rest = rest.substr(0, tab);
  }
  if (tail[2].size() != kMacHexDigits || OriginOf(tail[1]).empty() ||
      !ParseInt64(tail[0], &parts->sent)) {
    return false;
  }
  parts->payload = rest;
  parts->id = tail[1];
  parts->mac = tail[2];
  return true;
}

std::string Describe(const Record& record) {
  static const char* const kNames[] = {"message", "blacklisting", "watch count", "watch removal",
                                       "subject", "learned subject", "server blacklisting"};
  // The names are indexed by kind number; any other number falls back to entry 0, "message", and
  // stays inside the array.
  const size_t kind = record.kind >= 1 && record.kind <= 6 ? static_cast<size_t>(record.kind) : 0;
  std::string text = kNames[kind];
  std::string_view what = record.kind == kSharedSubjectSeen || record.kind == kSharedSubjectLearned
                              ? std::string_view(record.subject)
                              : std::string_view(record.key);
  text += " \"";
  // Control characters become "?", so a line break in a refused subject cannot start a new line in
  // the log.
  for (char c : what.substr(0, 80)) {
    text += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  if (what.size() > 80) text += "...";
  text += '"';
  return text;
}

}  // namespace vorlyn::velmar
