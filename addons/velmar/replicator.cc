/*
 * Keeps this host's records in step with other hosts through Redis, over two links: one for
 * commands and one held by the subscription. Run drives it all on one thread: it connects, flushes
 * the outbox, loads the stored state, then sleeps until the socket or a Push wakes it. Outgoing
 * records are stamped, signed, stored and published in pipelined batches; incoming messages must
 * pass the signature, freshness and duplicate checks before Offer hands them to the sink. When a
 * step that talks to Redis returns false, Run frees both contexts and connects anew.
 */
#include "addons/velmar/replicator.h"

#include <hiredis/hiredis.h>

#include "addons/velmar/record_mac.h"
#include "addons/velmar/redis_command.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

namespace vorlyn::velmar {
namespace {

// Records per pipelined write. A record queues two to four commands, so one batch puts at most
// 2048 in flight.
constexpr size_t kBatch = 512;
constexpr int kIdleWaitMs = 1000;
constexpr int kFirstBackoffMs = 100;
constexpr int kMaxBackoffMs = 5000;
// A link that lasted this long ends the back-off; one lost sooner keeps it growing.
constexpr int64_t kStableLinkMs = 10000;
constexpr int kRefusalLogsPerMinute = 20;
constexpr int32_t kPriorityFailure = 10;
constexpr int32_t kPrioritySuccess = 15;
// A published message is applied only this close to its writing, and only once.
constexpr int64_t kMessageFreshMs = 60000;
constexpr size_t kMaxSeenIds = 200000;

timeval ToTimeval(int ms) { return {ms / 1000, (ms % 1000) * 1000}; }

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
    // Brackets keep the address's colons apart from the port's: "[::1]:6380" gives host ::1 and
    // port 6380, while "[]" fails because close is 1.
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
  // Written only once everything has passed, so a false return leaves options untouched.
  options->host = std::string(host);
  options->port = static_cast<int>(port);
  options->unix_path.clear();
  return true;
}

// The outbox's callback signals wake_, which is declared ahead of outbox_ and so is built before
// it and destroyed after it.
Replicator::Replicator(Options options, ApplySink apply, LogSink log)
    : options_(std::move(options)),
      apply_(std::move(apply)),
      log_(std::move(log)),
      outbox_(options_.queue_limit, [this] { wake_.Signal(); }),
      origin_(RandomOrigin()) {}

// The flag is set before the signal so that the woken thread finds it, and the links are freed
// only after the join because the thread uses them without a lock. A blocking Redis call delays
// the join until it returns or times out.
Replicator::~Replicator() {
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
  counts.forged = forged_.load();
  counts.sent = sent_.load();
  counts.applied = applied_.load();
  return counts;
}

// A Push also signals wake_, so the wait runs against a deadline: woken after 30 of 100 ms, it
// drains the signal and waits the remaining 70.
void Replicator::Pause(int ms) {
  const int64_t until = SteadyMs() + ms;
  while (!stop_.load()) {
    const int64_t left = until - SteadyMs();
    if (left <= 0) break;
    if (WaitFor(-1, wake_, static_cast<int>(left)).woken) wake_.Drain();
  }
}

// Follows Redis's clock without asking again, unmoved by changes to the local wall clock.
// Meaningful only after Connect has set the offset.
int64_t Replicator::RedisNow() const { return SteadyMs() + clock_offset_ms_; }

void Replicator::Run() {
  // Failed attempts in a row wait 100, 200, 400, 800, 1600, 3200 and then 5000 ms each.
  int backoff_ms = kFirstBackoffMs;
  bool alone = false;  // an outage has been logged and not yet ended
  bool first = true;
  while (!stop_.load()) {
    std::string why;
    size_t loaded = 0;
    // Connect subscribes before LoadState reads, so an addition another host makes during the load
    // waits on the subscriber link instead of being missed.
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
      Pause(backoff_ms);
      backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
      continue;
    }
    log_(kPrioritySuccess, "Vorlyn: Sharing through Redis at " + options_.server +
                               (first ? " connected, " : " connected again, ") +
                               std::to_string(loaded) + " shared entries loaded");
    first = false;
    alone = false;
    const int64_t up_since = SteadyMs();
    connected_.store(true);
    // Messages that came in with an earlier reply wait in the reader, not on the socket.
    up = ReadSubscription(false, &why);
    while (!stop_.load() && up) {
      const WaitResult ready = WaitFor(subscriber_->fd, wake_, kIdleWaitMs);
      if (ready.woken) wake_.Drain();
      if (ready.socket_ready) up = ReadSubscription(true, &why);
      if (up) up = Flush(&why);
      if (SteadyMs() - refusal_window_start_ >= 60000) LogSuppressedRefusals();
    }
    connected_.store(false);
    Disconnect();
    if (stop_.load()) break;
    alone = true;
    outages_.fetch_add(1);
    log_(kPriorityFailure, "Vorlyn: Sharing through Redis at " + options_.server + " lost (" +
                               why + "), going on with the local state alone");
    // A server that breaks every link soon after it is made (a hostile one, say) is tried
    // again at the back-off's pace, not at once.
    if (SteadyMs() - up_since >= kStableLinkMs) {
      // A link that was stable is retried at once, without a pause.
      backoff_ms = kFirstBackoffMs;
    } else {
      Pause(backoff_ms);
      backoff_ms = std::min(backoff_ms * 2, kMaxBackoffMs);
    }
  }
}

// On failure the contexts stay open for Run to free through Disconnect. The caller must have freed
// any earlier pair, since both pointers are overwritten here.
bool Replicator::Connect(std::string* why) {
  const timeval tv = ToTimeval(options_.timeout_ms);
  auto open = [&]() -> redisContext* {
    return options_.unix_path.empty()
               ? redisConnectWithTimeout(options_.host.c_str(), options_.port, tv)
               : redisConnectUnixWithTimeout(options_.unix_path.c_str(), tv);
  };
  command_ = open();
  // A connection in subscribe mode cannot take ordinary commands, hence the second one.
  subscriber_ = open();
  for (redisContext* c : {command_, subscriber_}) {
    if (c == nullptr || c->err != 0) {
      *why = ErrorOf(c, "out of memory");
      return false;
    }
    redisSetTimeout(c, tv);
    redisEnableKeepAlive(c);
    ReplyBudget& budget = c == subscriber_ ? subscriber_budget_ : command_budget_;
    // Reset and bound before AUTH, so that even the first reply is read within the limits.
    budget = ReplyBudget{};
    Bound(c->reader, &budget);
    if (!options_.password.empty()) {
      std::string failure;
      Reply r = options_.user.empty()
                    ? Command(c, {"AUTH", options_.password}, &failure)
                    : Command(c, {"AUTH", options_.user, options_.password}, &failure);
      if (!r || r->type == REDIS_REPLY_ERROR) {
        *why = r ? "authentication refused" : failure;
        return false;
      }
    }
  }
  std::string failure;
  Reply time = Command(command_, {"TIME"}, &failure);
  int64_t seconds = 0, micros = 0;
  if (!time || time->type != REDIS_REPLY_ARRAY || time->elements != 2 ||
      !ParseInt64(TextOf(time->element[0]), &seconds) ||
      !ParseInt64(TextOf(time->element[1]), &micros)) {
    *why = time ? "no time from the server" : failure;
    return false;
  }
  // Seconds and microseconds become milliseconds: 1700000000 and 250000 make 1700000000250, and
  // with the steady clock at 5000 the offset is 1699999995250. It is taken after the reply
  // arrives, so the derived clock runs behind Redis's by the reply's travel time.
  clock_offset_ms_ = seconds * 1000 + micros / 1000 - SteadyMs();
  Reply subscribed = Command(subscriber_, {"SUBSCRIBE", Key("events")}, &failure);
  if (!subscribed || subscribed->type != REDIS_REPLY_ARRAY) {
    *why = subscribed ? "subscription refused" : failure;
    return false;
  }
  refusals_logged_ = 0;
  return true;
}

// The pointers are nulled so that the destructor's call, coming after Run's own, frees nothing
// twice.
void Replicator::Disconnect() {
  if (command_ != nullptr) redisFree(command_);
  if (subscriber_ != nullptr) redisFree(subscriber_);
  command_ = nullptr;
  subscriber_ = nullptr;
}

bool Replicator::Flush(std::string* why) {
  for (;;) {
    std::vector<Record> batch = outbox_.Take(kBatch);
    if (batch.empty()) return true;
    if (!WriteBatch(batch, why)) {
      // The whole batch goes back even if Redis carried out part of it, so a record can be written
      // twice, the second time under a new id.
      outbox_.Return(std::move(batch));
      return false;
    }
    sent_.fetch_add(static_cast<uint32_t>(batch.size()));
  }
}

bool Replicator::WriteBatch(const std::vector<Record>& batch, std::string* why) {
  const int64_t now = RedisNow();
  const std::string channel = Key("events");
  size_t commands = 0;
  bool ok = true;
  // ok latches the first failure, after which nothing more is queued. commands has to equal the
  // number of replies owed, because the loop at the end reads that many and a leftover would be
  // taken for a later command's reply.
  auto add = [&](std::vector<std::string> args) {
    ok = ok && Append(command_, args);
    ++commands;
  };
  for (const Record& r : batch) {
    // At least 1, because PEXPIRE with zero or less deletes the key at once.
    const std::string window = std::to_string(r.ms > 0 ? r.ms : 1);
    const std::string id = NextId();
    const SignedFields fields = FieldsOf(r, now, id);
    const std::string mac = RecordMac(options_.secret, options_.prefix, fields);
    if (mac.empty()) continue;  // the digest failed: nothing unsigned is written
    // Also the score the member is stored under. The load feeds that score back into the signature
    // check, so the two must stay equal.
    const std::string time = std::to_string(fields.time);
    switch (r.kind) {
      case kSharedBlacklist:
      case kSharedHostBlacklist:
        add({"ZADD", Key(r.kind == kSharedBlacklist ? "bl" : "hb"), time,
             StoredMember(r.key, now, id, mac)});
        break;
      case kSharedWatchAdd: {
        // One signed member per event; the count is the number of live ones.
        const std::string key = Key("e" + std::to_string(r.list) + ":" + r.key);
        // The payload is empty because the client stands in the key's name. The id keeps members
        // distinct, so two events in the same millisecond both count.
        add({"ZADD", key, time, StoredMember("", now, id, mac)});
        // "(" makes the bound exclusive: with now 100000 and a window of 60000, scores below 40000
        // go and 40000 stays.
        add({"ZREMRANGEBYSCORE", key, "-inf", "(" + std::to_string(now - (r.ms > 0 ? r.ms : 1))});
        add({"PEXPIRE", key, window});
        break;
      }
      case kSharedWatchRemove:
        // Nothing is stored for a removal; other hosts learn of it from the message alone.
        add({"DEL", Key("e" + std::to_string(r.list) + ":" + r.key)});
        break;
      case kSharedSubjectSeen: {
        const std::string key = Key("se:" + r.subject);
        add({"ZADD", key, time, StoredMember(r.key, now, id, mac)});
        add({"ZREMRANGEBYSCORE", key, "-inf", "(" + std::to_string(now - (r.ms > 0 ? r.ms : 1))});
        add({"PEXPIRE", key, window});
        break;
      }
      case kSharedSubjectLearned:
        add({"ZADD", Key("lf"), time, StoredMember(r.subject, now, id, mac)});
        add({"DEL", Key("se:" + r.subject)});
        // ms is the learned signatures' lifetime; 0 keeps them for ever.
        if (r.ms > 0) add({"ZREMRANGEBYSCORE", Key("lf"), "-inf", "(" + std::to_string(now - r.ms)});
        break;
      default:
        continue;
    }
    add({"PUBLISH", channel, EncodeMessage(mac, fields)});
  }
  if (!ok) {
    *why = ErrorOf(command_, "cannot queue a command");
    return false;
  }
  for (size_t i = 0; i < commands; ++i) {
    Reply reply = NextReply(command_, why);
    // Replies still owed are abandoned here, which works only because Run then closes the link.
    if (!reply) return false;
    // A refused command (wrong type under a key, say) is the data's fault, not the link's.
    if (reply && reply->type == REDIS_REPLY_ERROR && !write_error_logged_) {
      // Not reset on a reconnect, so refused writes give one log line in the object's lifetime.
      write_error_logged_ = true;
      log_(kPriorityFailure, "Vorlyn: Redis refused a shared write: " +
                                 std::string(reply->str, std::min<size_t>(reply->len, 200)));
    }
  }
  return true;
}

// The totals count every refusal, the log only 20 a window. Of 25 refusals on one link within a
// window, 20 are logged, the last with a note, and 5 go into refusals_unlogged_ for the summary
// line.
void Replicator::LogRefusal(const Record& record, const std::string& why, bool forged) {
  (forged ? forged_ : refused_).fetch_add(1);
  const int64_t now = SteadyMs();
  if (now - refusal_window_start_ >= 60000) {
    LogSuppressedRefusals();
    refusal_window_start_ = now;
    refusals_logged_ = 0;
  }
  if (refusals_logged_ >= kRefusalLogsPerMinute) {
    ++refusals_unlogged_;
    return;
  }
  ++refusals_logged_;
  log_(kPriorityFailure, "Vorlyn: Shared " + Describe(record) + " from Redis refused: " + why +
                             (refusals_logged_ == kRefusalLogsPerMinute
                                  ? " (further refusals this minute are only counted)"
                                  : ""));
}

void Replicator::LogSuppressedRefusals() {
  if (refusals_unlogged_ == 0) return;
  const uint32_t n = refusals_unlogged_;
  refusals_unlogged_ = 0;
  log_(kPriorityFailure, "Vorlyn: " + std::to_string(n) +
                             " further shared additions from Redis refused in the last minute");
}

bool Replicator::Signed(const SignedFields& fields, std::string_view mac) const {
  return MacMatches(options_.secret, options_.prefix, fields, mac);
}

// The last gate for messages and loaded entries alike; the caller must have checked the signature
// already. Refusal judges the values as received, and Clamp touches only what passed.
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

// Fits only a context with no replies outstanding, since NextReply returns the oldest one.
Replicator::ReplyPtr Replicator::Command(redisContext* c, const std::vector<std::string>& args,
                                         std::string* why) {
  if (!Append(c, args)) {
    *why = ErrorOf(c, "cannot queue a command");
    return Reply(nullptr, freeReplyObject);
  }
  return NextReply(c, why);
}

Replicator::ReplyPtr Replicator::NextReply(redisContext* c, std::string* why) {
  void* raw = nullptr;
  if (!GetBoundedReply(c, BudgetOf(c), &raw, why)) return Reply(nullptr, freeReplyObject);
  return Wrap(raw);
}

// Pass read_socket as true only when the socket is ready: the read blocks otherwise, and running
// into the timeout would count as a lost link.
bool Replicator::ReadSubscription(bool read_socket, std::string* why) {
  if (read_socket && redisBufferRead(subscriber_) != REDIS_OK) {
    *why = ErrorOf(subscriber_, "connection closed");
    return false;
  }
  // One read can bring several messages, so the reader is emptied until no whole reply is left.
  for (;;) {
    void* raw = nullptr;
    if (redisGetReplyFromReader(subscriber_, &raw) != REDIS_OK) {
      *why = subscriber_budget_.refused.empty() ? ErrorOf(subscriber_, "bad reply")
                                                : "refused reply: " + subscriber_budget_.refused;
      return false;
    }
    if (raw == nullptr) break;
    Reply reply = Wrap(raw);
    // ["message", channel, text]
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 3 ||
        TextOf(reply->element[0]) != "message") {
      continue;
    }
    OfferMessage(TextOf(reply->element[2]));
  }
  // What is left is one reply in the making; a bulk string declared too long is not buffered.
  if (std::string over = BufferOverrun(subscriber_->reader, subscriber_budget_); !over.empty()) {
    *why = "refused reply: " + over;
    return false;
  }
  return true;
}

void Replicator::OfferMessage(std::string_view text) {
  std::string bad;
  const std::optional<Message> message = ParseMessage(text, &bad);
  if (!message) {
    Record shown;
    shown.key = std::string(text.substr(0, 80));
    LogRefusal(shown, "no valid HMAC (" + bad + ")", true);
    return;
  }
  const SignedFields& f = message->fields;
  if (OriginOf(f.id) == origin_) return;  // our own
  if (!Shares(f.kind)) return;            // for the other channel of this host, if any
  const int64_t now = RedisNow();
  Record record = ToRecord(f, now);
  // Checked ahead of the time and id tests, so a message without a valid signature cannot add to
  // seen_ids_.
  if (!Signed(f, message->mac)) {
    LogRefusal(record, "no valid HMAC", true);
    return;
  }
  if (f.sent < now - kMessageFreshMs || f.sent > now + kMessageFreshMs) {
    LogRefusal(record, "message written too long ago");
    return;
  }
  // Ids are kept for twice the freshness span because a message may be stamped up to 60 s ahead:
  // arriving at 1000000 with sent 1060000, it stays acceptable until 1120000, which is 120 s.
  // Above the size limit the oldest ids go first.
  while (!seen_order_.empty() &&
         (seen_order_.front().first < now - 2 * kMessageFreshMs || seen_order_.size() > kMaxSeenIds)) {
    seen_ids_.erase(seen_order_.front().second);
    seen_order_.pop_front();
  }
  std::string id(f.id);
  // insert copies id, leaving it whole for the move into seen_order_ below. Both containers must
  // hold the same ids, or the clean-up above would miss some.
  if (!seen_ids_.insert(id).second) {
    LogRefusal(record, "message already applied");
    return;
  }
  seen_order_.emplace_back(now, std::move(id));
  Offer(std::move(record));
}

}  // namespace vorlyn::velmar
