/*
 * Runs one background thread that carries records between the outbox and Redis over two
 * connections, one for commands and one that stays subscribed. Run goes through Connect, Flush and
 * LoadState, then loops: it waits on the subscriber and the wake, takes in messages through
 * ReadSubscription and writes new records through Flush. Loaded entries and messages meet in
 * Offer, the one gate before the apply sink. Times stored in Redis are on its own clock, which
 * RedisNow derives from the local steady clock. A failed step drops both links, and Run connects
 * again.
 */
#include "addons/velmar/replicator.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

namespace vorlyn::velmar {
namespace {

// Bounds one pipeline: a record takes at most five commands, so 512 records queue at most 2560
// before the replies are read.
constexpr size_t kBatch = 512;
constexpr int kIdleWaitMs = 1000;
constexpr int kFirstBackoffMs = 100;
constexpr int kMaxBackoffMs = 5000;
constexpr int kRefusalLogsPerMinute = 20;
constexpr int32_t kPriorityFailure = 10;
constexpr int32_t kPrioritySuccess = 15;
constexpr const char* kScanCount = "1000";
// Most entries of one kind one load takes.
constexpr const char* kLoadLimit = "1000000";

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

timeval ToTimeval(int ms) { return {ms / 1000, (ms % 1000) * 1000}; }

using Reply = std::unique_ptr<redisReply, void (*)(void*)>;

Reply Wrap(void* reply) { return Reply(static_cast<redisReply*>(reply), freeReplyObject); }

std::string ErrorOf(redisContext* c, const char* fallback) {
  if (c != nullptr && c->err != 0) return c->errstr;
  return fallback;
}

// A command's arguments as hiredis takes them, each binary-safe.
struct Argv {
  // Keeps pointers into args, so args must outlive the Argv. hiredis copies the bytes into its
  // output buffer during the call, so both may go afterwards.
  explicit Argv(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
      pointers.push_back(a.data());
      lengths.push_back(a.size());
    }
  }
  int count() const { return static_cast<int>(pointers.size()); }
  std::vector<const char*> pointers;
  std::vector<size_t> lengths;
};

// Sends the command and waits for its reply; null means the link failed, while a refusal by Redis
// comes back as an error reply.
Reply Command(redisContext* c, const std::vector<std::string>& args) {
  Argv argv(args);
  return Wrap(redisCommandArgv(c, argv.count(), argv.pointers.data(), argv.lengths.data()));
}

// Only queues the command. redisGetReply must later be called once for each command queued, or
// replies no longer match their commands.
bool Append(redisContext* c, const std::vector<std::string>& args) {
  Argv argv(args);
  return redisAppendCommandArgv(c, argv.count(), argv.pointers.data(), argv.lengths.data()) ==
         REDIS_OK;
}

// The view points into the reply and dies with it. Nil, integer and error replies all read as
// empty.
std::string_view TextOf(const redisReply* r) {
  if (r == nullptr || (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS)) return {};
  return std::string_view(r->str, r->len);
}

// A glob pattern that matches text literally.
std::string GlobEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string RandomOrigin() {
  std::random_device device;
  std::mt19937_64 generator((static_cast<uint64_t>(device()) << 32) ^ device() ^
                            static_cast<uint64_t>(SteadyMs()));
  static const char kHex[] = "0123456789abcdef";
  std::string origin;
  uint64_t bits = generator();
  for (int i = 0; i < 16; ++i, bits >>= 4) origin += kHex[bits & 15];
  return origin;
}

}  // namespace

// Writes to options only on success. "[::1]:6380" gives host ::1 and port 6380, "[::1]" gets port
// 6379, and "/run/redis.sock" sets unix_path and clears host; Connect uses TCP only when unix_path
// is empty.
bool ParseServer(std::string_view text, Options* options) {
  if (text.empty()) return false;
  if (text.front() == '/') {
    options->unix_path = std::string(text);
    options->host.clear();
    return true;
  }
  std::string_view host = text;
  std::string_view port_text;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
      if (port_text.empty()) return false;
    }
  } else if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (text.find(':', colon + 1) != std::string_view::npos) return false;  // bare IPv6
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (port_text.empty()) return false;
  }
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':';
    if (!ok) return false;
  }
  int64_t port = 6379;
  if (!port_text.empty() && (!ParseInt64(port_text, &port) || port < 1 || port > 65535)) {
    return false;
  }
  options->host = std::string(host);
  options->port = static_cast<int>(port);
  options->unix_path.clear();
  return true;
}

// Members are built in their declared order, so options_ is filled before its queue_limit is read,
// and wake_ exists before the outbox that signals it.
Replicator::Replicator(Options options, ApplySink apply, LogSink log)
    : options_(std::move(options)),
      apply_(std::move(apply)),
      log_(std::move(log)),
      outbox_(options_.queue_limit, [this] { wake_.Signal(); }),
      origin_(RandomOrigin()) {}

Replicator::~Replicator() {
  // stop_ must be set before the signal, or the woken thread could still see it false and wait
  // again. The links are freed after the join because the thread uses them until then.
  stop_.store(true);
  if (wake_.ok()) wake_.Signal();
  if (thread_.joinable()) thread_.join();
  Disconnect();
}

bool Replicator::Start() {
  if (!wake_.ok()) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

bool Replicator::Push(Record record) {
  if (!Shares(record.kind)) return false;
  return outbox_.Push(std::move(record));
}

SharingCounts Replicator::Counts() const {
  SharingCounts counts{};
  counts.connected = connected_.load() ? 1 : 0;
  counts.outages = outages_.load();
  counts.dropped = static_cast<uint32_t>(outbox_.dropped());
  counts.refused = refused_.load();
  counts.sent = sent_.load();
  counts.applied = applied_.load();
  return counts;
}

// Builds on the steady clock, so a change of the local wall time does not shift Redis times
// between connects.
int64_t Replicator::RedisNow() const { return SteadyMs() + clock_offset_ms_; }

void Replicator::Run() {
  int backoff_ms = kFirstBackoffMs;
  bool alone = false;  // an outage has been logged and not yet ended
  bool first = true;
  while (!stop_.load()) {
    std::string why;
    size_t loaded = 0;
    // Connect has already subscribed when the load starts, so changes made during the load wait on
    // the subscriber instead of being missed.
    bool up = Connect(&why);
    // Our own additions made while apart go first, then what the others have.
    if (up) up = Flush(&why) && LoadState(&loaded, &why);
    if (!up) {
      Disconnect();
      if (!alone) {
        alone = true;
        outages_.fetch_add(1);
        log_(kPriorityFailure, "Vorlyn: Sharing through Redis at " + options_.server +
                                   (first ? " unavailable (" : " lost (") + why +
                                   "), going on with the local state alone");
      }
      // A push during the back-off wakes this wait, but the fixed deadline keeps it from cutting
      // the delay short.
      const int64_t until = SteadyMs() + backoff_ms;
      while (!stop_.load()) {
        const int64_t left = until - SteadyMs();
        if (left <= 0) break;
        if (WaitFor(-1, wake_, static_cast<int>(left)).woken) wake_.Drain();
      }
      // Repeated failures wait 100, 200, 400, 800, 1600, 3200 and then 5000 ms each time.
      backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
      continue;
    }
    log_(kPrioritySuccess, "Vorlyn: Sharing through Redis at " + options_.server +
                               (first ? " connected, " : " connected again, ") +
                               std::to_string(loaded) + " shared entries loaded");
    first = false;
    alone = false;
    backoff_ms = kFirstBackoffMs;
    connected_.store(true);
    // Messages that came in with an earlier reply wait in the reader, not on the socket.
    up = ReadSubscription(false, &why);
    while (!stop_.load() && up) {
      const WaitResult ready = WaitFor(subscriber_->fd, wake_, kIdleWaitMs);
      if (ready.woken) wake_.Drain();
      if (ready.socket_ready) up = ReadSubscription(true, &why);
      if (up) up = Flush(&why);
    }
    connected_.store(false);
    // A requested stop is not an outage. Setting alone here keeps the failed reconnects that
    // follow from being logged or counted again.
    if (!stop_.load()) {
      alone = true;
      outages_.fetch_add(1);
      log_(kPriorityFailure, "Vorlyn: Sharing through Redis at " + options_.server + " lost (" +
                                 why + "), going on with the local state alone");
    }
    Disconnect();
  }
}

bool Replicator::Connect(std::string* why) {
  const timeval tv = ToTimeval(options_.timeout_ms);
  auto open = [&]() -> redisContext* {
    return options_.unix_path.empty()
               ? redisConnectWithTimeout(options_.host.c_str(), options_.port, tv)
               : redisConnectUnixWithTimeout(options_.unix_path.c_str(), tv);
  };
  // There are two links because a subscribed connection accepts hardly any other commands. Both
  // are stored before any check, so Disconnect can free whatever was opened when this returns
  // false.
  command_ = open();
  subscriber_ = open();
  for (redisContext* c : {command_, subscriber_}) {
    if (c == nullptr || c->err != 0) {
      *why = ErrorOf(c, "out of memory");
      return false;
    }
    redisSetTimeout(c, tv);
    redisEnableKeepAlive(c);
    if (!options_.password.empty()) {
      Reply r = Command(c, {"AUTH", options_.password});
      if (!r || r->type == REDIS_REPLY_ERROR) {
        *why = r ? "authentication refused" : ErrorOf(c, "no reply to AUTH");
        return false;
      }
    }
  }
  Reply time = Command(command_, {"TIME"});
  int64_t seconds = 0, micros = 0;
  if (!time || time->type != REDIS_REPLY_ARRAY || time->elements != 2 ||
      !ParseInt64(TextOf(time->element[0]), &seconds) ||
      !ParseInt64(TextOf(time->element[1]), &micros)) {
    *why = time ? "no time from the server" : ErrorOf(command_, "no reply to TIME");
    return false;
  }
  // With a TIME of 1700000000 seconds and 250000 microseconds and a steady clock at 5000 ms, the
  // offset is 1700000000250 - 5000 = 1699999995250.
  clock_offset_ms_ = seconds * 1000 + micros / 1000 - SteadyMs();
  Reply subscribed = Command(subscriber_, {"SUBSCRIBE", Key("events")});
  if (!subscribed || subscribed->type != REDIS_REPLY_ARRAY) {
    *why = subscribed ? "subscription refused" : ErrorOf(subscriber_, "no reply to SUBSCRIBE");
    return false;
  }
  refusals_logged_ = 0;
  return true;
}

void Replicator::Disconnect() {
  if (command_ != nullptr) redisFree(command_);
  if (subscriber_ != nullptr) redisFree(subscriber_);
  // Cleared so that a second call, such as the destructor's after Run's, does not free them twice.
  command_ = nullptr;
  subscriber_ = nullptr;
}

bool Replicator::Flush(std::string* why) {
  for (;;) {
    std::vector<Record> batch = outbox_.Take(kBatch);
    if (batch.empty()) return true;
    if (!WriteBatch(batch, why)) {
      outbox_.Return(std::move(batch));
      return false;
    }
    sent_.fetch_add(static_cast<uint32_t>(batch.size()));
  }
}

// Queues every command of the batch first, then reads exactly as many replies, which saves a round
// trip per command. Each record of a known kind ends with a PUBLISH, so subscribed hosts hear of
// it without loading again.
bool Replicator::WriteBatch(const std::vector<Record>& batch, std::string* why) {
  const int64_t now = RedisNow();
  const std::string channel = Key("events");
  size_t commands = 0;
  bool ok = true;
  auto add = [&](std::vector<std::string> args) {
    ok = ok && Append(command_, args);
    ++commands;
  };
  for (const Record& r : batch) {
    // PEXPIRE with 0 would delete the key at once, so the window is at least 1 ms.
    const std::string window = std::to_string(r.ms > 0 ? r.ms : 1);
    switch (r.kind) {
      case kSharedBlacklist:
      case kSharedHostBlacklist:
        // The score is the expiry time, and GT lets it only move later: at now 1000000 an ms of
        // 60000 gives 1060000, and a following 1030000 changes nothing.
        add({"ZADD", Key(r.kind == kSharedBlacklist ? "bl" : "hb"), "GT",
             std::to_string(now + r.ms), r.key});
        break;
      case kSharedWatchAdd: {
        const std::string key = Key("w" + std::to_string(r.list) + ":" + r.key);
        // HSETNX keeps the time of the first event and NX on PEXPIRE keeps the first expiry, so
        // later events raise n without stretching the window.
        add({"HSETNX", key, "t", std::to_string(now)});
        add({"HINCRBY", key, "n", "1"});
        add({"PEXPIRE", key, window, "NX"});
        break;
      }
      case kSharedWatchRemove:
        add({"DEL", Key("w" + std::to_string(r.list) + ":" + r.key)});
        break;
      case kSharedSubjectSeen: {
        const std::string key = Key("s:" + r.subject);
        add({"HSETNX", key, "t", std::to_string(now)});
        add({"HSETNX", key, "c", r.key});
        add({"HINCRBY", key, "n", "1"});
        add({"PEXPIRE", key, window, "NX"});
        break;
      }
      case kSharedSubjectLearned:
        // Here the score is the time of learning, not an expiry, and NX keeps the first one.
        add({"ZADD", Key("lf"), "NX", std::to_string(now), r.subject});
        add({"DEL", Key("s:" + r.subject)});
        // ms is the learned signatures' lifetime; 0 keeps them for ever.
        if (r.ms > 0) add({"ZREMRANGEBYSCORE", Key("lf"), "-inf", "(" + std::to_string(now - r.ms)});
        break;
      default:
        continue;
    }
    add({"PUBLISH", channel, EncodeMessage(origin_, r, now)});
  }
  if (!ok) {
    *why = ErrorOf(command_, "cannot queue a command");
    return false;
  }
  for (size_t i = 0; i < commands; ++i) {
    void* raw = nullptr;
    // The first call also sends what Append queued. A failure leaves the remaining replies unread,
    // so the link cannot be used again and Run drops it.
    if (redisGetReply(command_, &raw) != REDIS_OK) {
      *why = ErrorOf(command_, "no reply");
      return false;
    }
    Reply reply = Wrap(raw);
    // A refused command (wrong type under a key, say) is the data's fault, not the link's.
    if (reply && reply->type == REDIS_REPLY_ERROR && !write_error_logged_) {
      write_error_logged_ = true;
      log_(kPriorityFailure, "Vorlyn: Redis refused a shared write: " +
                                 std::string(reply->str, std::min<size_t>(reply->len, 200)));
    }
  }
  return true;
}

// Counts each refusal but stops logging after 20 lines, until 60 seconds have passed since the
// window began or Connect resets the count.
void Replicator::LogRefusal(const Record& record, const std::string& why) {
  refused_.fetch_add(1);
  const int64_t now = SteadyMs();
  if (now - refusal_window_start_ >= 60000) {
    refusal_window_start_ = now;
    refusals_logged_ = 0;
  }
  if (refusals_logged_ >= kRefusalLogsPerMinute) return;
  ++refusals_logged_;
  log_(kPriorityFailure, "Vorlyn: Shared " + Describe(record) + " from Redis refused: " + why +
                             (refusals_logged_ == kRefusalLogsPerMinute
                                  ? " (further refusals this minute are only counted)"
                                  : ""));
}

// Unshared kinds vanish silently here, refused records are counted and logged, and the rest are
// clamped to the bounds before they are applied.
bool Replicator::Offer(Record record) {
  if (!Shares(record.kind)) return false;
  const std::string why = Refusal(record, options_.bounds);
  if (!why.empty()) {
    LogRefusal(record, why);
    return false;
  }
  Clamp(record, options_.bounds);
  applied_.fetch_add(1);
  apply_(record);
  return true;
}

bool Replicator::LoadSortedSet(int32_t kind, const std::string& key, size_t* loaded,
                               std::string* why) {
  const int64_t now = RedisNow();
  if (kind != kSharedSubjectLearned) {
    // Trims expired entries up to and including now. The reply is ignored because the range read
    // below starts just above now and leaves them out anyway.
    Command(command_, {"ZREMRANGEBYSCORE", key, "-inf", std::to_string(now)});
  }
  // Learned subjects come newest first, so the load limit cuts off the oldest ones.
  Reply r = kind == kSharedSubjectLearned
                ? Command(command_, {"ZREVRANGEBYSCORE", key, "+inf", "-inf", "WITHSCORES",
                                     "LIMIT", "0", kLoadLimit})
                : Command(command_, {"ZRANGEBYSCORE", key, "(" + std::to_string(now), "+inf",
                                     "WITHSCORES", "LIMIT", "0", kLoadLimit});
  if (!r) {
    *why = ErrorOf(command_, "no reply");
    return false;
  }
  if (r->type != REDIS_REPLY_ARRAY) {
    // Something else under the site's key: nothing of ours to load, and said once a load.
    log_(kPriorityFailure, "Vorlyn: Redis key " + key + " is not a sorted set, nothing loaded from it");
    return true;
  }
  for (size_t i = 0; i + 1 < r->elements; i += 2) {
    Record record;
    record.kind = kind;
    const std::string_view member = TextOf(r->element[i]);
    int64_t score = 0;
    const bool numeric = ParseInt64(TextOf(r->element[i + 1]), &score);
    if (kind == kSharedSubjectLearned) {
      record.subject = std::string(member);
      // For learned subjects ms is the age, for the blacklists the time left: a score of 1060000
      // read at 1010000 leaves 50000.
      record.ms = now - score;
    } else {
      record.key = std::string(member);
      record.ms = score - now;
    }
    if (!numeric) {
      LogRefusal(record, "time is not a number");
      continue;
    }
    if (Offer(std::move(record))) ++*loaded;
  }
  return true;
}

bool Replicator::LoadScanned(const std::string& pattern, size_t* loaded, std::string* why) {
  std::string cursor = "0";
  // A page may hold no keys while the cursor is not yet 0, so an empty page must not end the loop.
  do {
    Reply page = Command(command_, {"SCAN", cursor, "MATCH", pattern, "COUNT", kScanCount});
    if (!page) {
      *why = ErrorOf(command_, "no reply");
      return false;
    }
    if (page->type != REDIS_REPLY_ARRAY || page->elements != 2 ||
        page->element[1]->type != REDIS_REPLY_ARRAY) {
      *why = "unexpected reply to SCAN";
      return false;
    }
    cursor = std::string(TextOf(page->element[0]));
    const redisReply* keys = page->element[1];
    for (size_t i = 0; i < keys->elements; ++i) {
      // Queues one HMGET per key, so the keys of a page share one exchange. Replies come back in
      // the same order, which is how index i pairs them with their keys below.
      Append(command_, {"HMGET", std::string(TextOf(keys->element[i])), "t", "n", "c"});
    }
    const int64_t now = RedisNow();
    for (size_t i = 0; i < keys->elements; ++i) {
      void* raw = nullptr;
      // Must come before any continue in this loop, or the unread reply would be taken for the
      // next key's.
      if (redisGetReply(command_, &raw) != REDIS_OK) {
        *why = ErrorOf(command_, "no reply");
        return false;
      }
      Reply fields = Wrap(raw);
      const std::string_view name =
          std::string_view(TextOf(keys->element[i])).substr(options_.prefix.size());
      Record record;
      // "w0:<client>", "w1:<client>" or "s:<subject>".
      if (name.size() > 3 && name[0] == 'w' && name[2] == ':') {
        record.kind = kSharedWatchAdd;
        // For "w1:abc", name[1] picks kSharedBadSender and substr(3) leaves "abc" as the key.
        record.list = name[1] == '1' ? kSharedBadSender : kSharedIpWatch;
        record.key = std::string(name.substr(3));
      } else if (name.size() > 2 && name[0] == 's' && name[1] == ':') {
        record.kind = kSharedSubjectSeen;
        record.subject = std::string(name.substr(2));
      } else {
        continue;
      }
      if (!fields || fields->type != REDIS_REPLY_ARRAY || fields->elements != 3) continue;
      int64_t first = 0, count = 0;
      if (!ParseInt64(TextOf(fields->element[0]), &first) ||
          !ParseInt64(TextOf(fields->element[1]), &count)) {
        continue;  // written half-way, or gone since the scan
      }
      if (record.kind == kSharedSubjectSeen) record.key = std::string(TextOf(fields->element[2]));
      record.ms = now - first;
      // Limits the count to what 32 bits hold: 3000000000 becomes 2147483647, and any negative
      // count becomes -1.
      record.count = count < 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
      if (Offer(std::move(record))) ++*loaded;
    }
  } while (cursor != "0" && !stop_.load());
  return true;
}

bool Replicator::LoadState(size_t* loaded, std::string* why) {
  // The prefix may hold glob characters, which SCAN would otherwise treat as wildcards; the sorted
  // sets are read by their plain key.
  const std::string prefix = GlobEscape(options_.prefix);
  return (!Shares(kSharedBlacklist) || LoadSortedSet(kSharedBlacklist, Key("bl"), loaded, why)) &&
         (!Shares(kSharedHostBlacklist) ||
          LoadSortedSet(kSharedHostBlacklist, Key("hb"), loaded, why)) &&
         (!Shares(kSharedWatchAdd) || LoadScanned(prefix + "w[01]:*", loaded, why)) &&
         (!Shares(kSharedSubjectSeen) || LoadScanned(prefix + "s:*", loaded, why)) &&
         (!Shares(kSharedSubjectLearned) ||
          LoadSortedSet(kSharedSubjectLearned, Key("lf"), loaded, why));
}

bool Replicator::ReadSubscription(bool read_socket, std::string* why) {
  // Read only when poll has reported the socket: the connection is a blocking one, and a read
  // without data would wait for the timeout.
  if (read_socket && redisBufferRead(subscriber_) != REDIS_OK) {
    *why = ErrorOf(subscriber_, "connection closed");
    return false;
  }
  for (;;) {
    void* raw = nullptr;
    if (redisGetReplyFromReader(subscriber_, &raw) != REDIS_OK) {
      *why = ErrorOf(subscriber_, "bad reply");
      return false;
    }
    // Null means no complete reply is buffered; a partial message stays in the reader until more
    // bytes arrive.
    if (raw == nullptr) return true;
    Reply reply = Wrap(raw);
    // ["message", channel, text]
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 3 ||
        TextOf(reply->element[0]) != "message") {
      continue;
    }
    std::string bad;
    std::optional<Record> record =
        DecodeMessage(TextOf(reply->element[2]), origin_, RedisNow(), &bad);
    if (record) {
      Offer(std::move(*record));
    } else if (!bad.empty()) {
      Record shown;
      shown.key = std::string(TextOf(reply->element[2]).substr(0, 80));
      LogRefusal(shown, bad);
    }
  }
}

}  // namespace vorlyn::velmar
