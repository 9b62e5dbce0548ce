// What another host (or anything else that can write to the site's Redis) publishes: a message
// parsed, its HMAC checked, made a record, checked against the bounds and clamped, as the
// sharing add-on does before a list sees it. An accepted record must keep its bounds after the
// clamp.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "addons/velmar/shared_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlyn::velmar;
  FuzzedDataProvider in(data, size);
  const int64_t now = in.ConsumeIntegralInRange<int64_t>(0, int64_t{1} << 45);
  const std::string message = in.ConsumeRemainingBytesAsString();
  const Bounds bounds{21600000, 2700000, 200, 1000000};
  std::string why;
  const std::optional<Message> parsed = ParseMessage(message, &why);
  if (!parsed) return 0;
  (void)MacMatches(std::string(32, 's'), "vorlyn:", parsed->fields, parsed->mac);
  std::optional<Record> record = ToRecord(parsed->fields, now);
  (void)Describe(*record);
  if (!Refusal(*record, bounds).empty()) return 0;
  Clamp(*record, bounds);
  if (record->ms < 0) std::abort();
  if (record->kind == kSharedBlacklist && (record->ms < 1 || record->ms > bounds.max_ttl_ms)) {
    std::abort();
  }
  if (record->kind != kSharedSubjectLearned && !IsClientKey(record->key)) std::abort();
  if ((record->kind == kSharedSubjectSeen || record->kind == kSharedSubjectLearned) &&
      (record->subject.empty() || record->subject.size() > 200)) {
    std::abort();
  }
  return 0;
}
