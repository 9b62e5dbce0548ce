// The load of the shared state at each (re)connect: the sorted sets page by page (ZSCAN), the
// watch-list and sighting keys by a scan and one range read each, every member's HMAC checked
// before anything is offered. Part of Replicator, on the channel's thread.
#include <hiredis/hiredis.h>

#include "addons/velmar/record_mac.h"
#include "addons/velmar/redis_command.h"
#include "addons/velmar/replicator.h"

namespace vorlyn::velmar {
namespace {

constexpr int32_t kPriorityFailure = 10;
constexpr const char* kScanCount = "1000";
// Most entries (or scanned keys) of one kind one load looks at; what lies beyond is not loaded.
constexpr size_t kLoadLimit = 1000000;
// Most events of one watch-list or sighting key one load counts.
constexpr const char* kEventsPerKey = "1000";

// A glob pattern that matches text literally.
std::string GlobEscape(std::string_view text) {
  // Without this a prefix such as "site[1]:" would be read as a pattern; it becomes "site\[1\]:".
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool Replicator::LoadSortedSet(int32_t kind, const std::string& key, size_t* loaded,
                               std::string* why) {
  const int64_t now = RedisNow();
  // Blacklist scores are expiry times, so everything up to now is over. Learned subjects are
  // scored by the time they were learned, and the same prune would wipe them out.
  if (kind != kSharedSubjectLearned) {
    Reply pruned = Command(command_, {"ZREMRANGEBYSCORE", key, "-inf", std::to_string(now)}, why);
    // An error reply passes here; if the key has the wrong type, the ZSCAN below meets it too and
    // reports it.
    if (!pruned) return false;
  }
  std::string cursor = "0";
  size_t seen = 0;
  // Each page brings the next cursor, and "0" marks the end of the scan. A page may be empty
  // before that, so its size must not end the loop.
  do {
    Reply page = Command(command_, {"ZSCAN", key, cursor, "COUNT", kScanCount}, why);
    if (!page) return false;
    if (page->type == REDIS_REPLY_ERROR) {
      // Something else under the site's key: nothing of ours to load, and said once a load.
      log_(kPriorityFailure,
           "Vorlyn: Redis key " + key + " is not a sorted set, nothing loaded from it");
      // True because the link still works and the other kinds can be loaded.
      return true;
    }
    if (page->type != REDIS_REPLY_ARRAY || page->elements != 2 ||
        page->element[1]->type != REDIS_REPLY_ARRAY) {
      *why = "unexpected reply to ZSCAN";
      return false;
    }
    cursor = std::string(TextOf(page->element[0]));
    const redisReply* items = page->element[1];
    // Members and scores alternate, hence the steps of two; testing i + 1 keeps an odd tail from
    // being read past the end.
    for (size_t i = 0; i + 1 < items->elements; i += 2) {
      if (++seen > kLoadLimit) {
        log_(kPriorityFailure, "Vorlyn: Redis key " + key + " holds more than " +
                                   std::to_string(kLoadLimit) + " entries, the rest is not loaded");
        return true;
      }
      const std::string_view member = TextOf(items->element[i]);
      int64_t score = 0;
      const bool numeric = ParseInt64(TextOf(items->element[i + 1]), &score);
      if (kind != kSharedSubjectLearned && numeric && score <= now) continue;  // expired meanwhile
      StoredParts parts;
      const bool stored = ParseStoredMember(member, &parts);
      Record record;
      record.kind = kind;
      (kind == kSharedSubjectLearned ? record.subject : record.key) =
          std::string(stored ? parts.payload : member);
      SignedFields fields;
      fields.kind = kind;
      (kind == kSharedSubjectLearned ? fields.subject : fields.key) = parts.payload;
      fields.time = score;
      fields.sent = parts.sent;
      fields.id = parts.id;
      if (!stored || !numeric || !Signed(fields, parts.mac)) {
        LogRefusal(record, "no valid HMAC", true);
        continue;
      }
      // The score means different things by kind. With now at 1000000, a blacklist score of
      // 1090000 leaves 90000 ms to run, while a learned score of 400000 gives an age of 600000 ms.
      record.ms = kind == kSharedSubjectLearned ? now - score : score - now;
      if (Offer(std::move(record))) ++*loaded;
    }
  } while (cursor != "0" && !stop_.load());
  return true;
}

void Replicator::OfferEvents(std::string_view name, const redisReply* members, int64_t now,
                             size_t* loaded) {
  Record record;
  SignedFields fields;
  // "e0:<client>", "e1:<client>" or "se:<subject>".
  if (name.size() > 3 && name[0] == 'e' && (name[1] == '0' || name[1] == '1') && name[2] == ':') {
    record.kind = kSharedWatchAdd;
    record.list = name[1] == '1' ? kSharedBadSender : kSharedIpWatch;
    record.key = std::string(name.substr(3));
  } else if (name.size() > 3 && name.substr(0, 3) == "se:") {
    record.kind = kSharedSubjectSeen;
    record.subject = std::string(name.substr(3));
  } else {
    return;
  }
  fields.kind = record.kind;
  fields.list = record.list;
  fields.subject = record.subject;
  int64_t first = 0;
  int32_t count = 0;
  std::string first_client;
  for (size_t i = 0; i + 1 < members->elements; i += 2) {
    StoredParts parts;
    int64_t score = 0;
    const bool ok = ParseStoredMember(TextOf(members->element[i]), &parts) &&
                    ParseInt64(TextOf(members->element[i + 1]), &score);
    // A watch event is checked against the client in the key's name, a sighting against the client
    // in its own payload.
    fields.key = record.kind == kSharedWatchAdd ? std::string_view(record.key) : parts.payload;
    fields.time = score;
    fields.sent = parts.sent;
    fields.id = parts.id;
    if (!ok || !Signed(fields, parts.mac)) {
      Record shown = record;
      if (record.kind == kSharedSubjectSeen) shown.key = "";
      LogRefusal(shown, "no valid HMAC", true);
      continue;
    }
    // Members come oldest first.
    if (count == 0) {
      first = score;
      first_client = std::string(parts.payload);
    }
    ++count;
  }
  if (count == 0) return;
  if (record.kind == kSharedSubjectSeen) record.key = first_client;
  // Here ms is the time since the oldest valid event, not a window. With now at 100000 and valid
  // scores 40000, 70000 and 90000, the record carries count 3 and ms 60000; were the first one
  // refused, it would be 2 and 30000.
  record.ms = now - first;
  record.count = count;
  if (Offer(std::move(record))) ++*loaded;
}

bool Replicator::LoadScanned(const std::string& pattern, size_t* loaded, std::string* why) {
  std::string cursor = "0";
  size_t seen = 0;
  do {
    Reply page = Command(command_, {"SCAN", cursor, "MATCH", pattern, "COUNT", kScanCount}, why);
    if (!page) return false;
    if (page->type != REDIS_REPLY_ARRAY || page->elements != 2 ||
        page->element[1]->type != REDIS_REPLY_ARRAY) {
      *why = "unexpected reply to SCAN";
      return false;
    }
    cursor = std::string(TextOf(page->element[0]));
    const redisReply* keys = page->element[1];
    const int64_t now = RedisNow();
    // An exclusive lower bound: events older than the longest allowed window, plus some slack for
    // clocks, are not fetched.
    const std::string since = "(" + std::to_string(now - options_.bounds.max_window_ms - kClockSlackMs);
    for (size_t i = 0; i < keys->elements; ++i) {
      // A page's range reads are all queued before the first reply is read. Replies come back in
      // the same order, which is how the loop below pairs reply i with key i.
      Append(command_, {"ZRANGEBYSCORE", std::string(TextOf(keys->element[i])), since, "+inf",
                        "WITHSCORES", "LIMIT", "0", kEventsPerKey});
    }
    for (size_t i = 0; i < keys->elements; ++i) {
      // Read before any test can skip the key, otherwise the next key would get this reply.
      Reply members = NextReply(command_, why);
      if (!members) return false;
      if (members->type != REDIS_REPLY_ARRAY) continue;  // another type, or gone since the scan
      const std::string_view name = TextOf(keys->element[i]);
      if (name.size() <= options_.prefix.size()) continue;
      OfferEvents(name.substr(options_.prefix.size()), members.get(), now, loaded);
    }
    seen += keys->elements;
    // Tested after a whole page, so the page that crosses the limit is still loaded.
    if (seen > kLoadLimit) {
      log_(kPriorityFailure, "Vorlyn: Redis holds more than " + std::to_string(kLoadLimit) +
                                 " keys like " + pattern + ", the rest is not loaded");
      return true;
    }
  } while (cursor != "0" && !stop_.load());
  return true;
}

bool Replicator::LoadState(size_t* loaded, std::string* why) {
  // Only the prefix is escaped: the [01] added below has to stay a glob to match the keys of both
  // watch lists.
  const std::string prefix = GlobEscape(options_.prefix);
  // A kind that is not shared counts as done, and the first link failure ends the chain with why
  // set.
  return (!Shares(kSharedBlacklist) || LoadSortedSet(kSharedBlacklist, Key("bl"), loaded, why)) &&
         (!Shares(kSharedHostBlacklist) ||
          LoadSortedSet(kSharedHostBlacklist, Key("hb"), loaded, why)) &&
         (!Shares(kSharedWatchAdd) || LoadScanned(prefix + "e[01]:*", loaded, why)) &&
         (!Shares(kSharedSubjectSeen) || LoadScanned(prefix + "se:*", loaded, why)) &&
         (!Shares(kSharedSubjectLearned) ||
          LoadSortedSet(kSharedSubjectLearned, Key("lf"), loaded, why));
}

}  // namespace vorlyn::velmar
