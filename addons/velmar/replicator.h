// One sharing channel: the bounded outbox, the Redis links and the thread that owns them.
// The thread connects (with back-off after a failure), subscribes to the site's channel,
// writes what waits in the outbox, then loads the shared state and hands every valid entry to
// the apply sink; from then on it writes pushed records in pipelined batches and applies the
// other hosts' messages as they come. A lost link is logged once per outage. Push and Counts
// are safe from any thread; the sinks are called on the channel's thread only, never after
// the destructor returns.
#ifndef VORLYN_ADDONS_VELMAR_REPLICATOR_H_
#define VORLYN_ADDONS_VELMAR_REPLICATOR_H_

#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "abi/sharing_exports.h"
#include "addons/velmar/bounded_reply.h"
#include "addons/velmar/outbox.h"
#include "addons/velmar/shared_record.h"
#include "addons/velmar/wake_wait.h"

struct redisContext;
struct redisReply;

namespace vorlyn::velmar {

struct Options {
  std::string server;  // as written in the settings, for log lines
  std::string host;    // empty for a unix socket
  int port = 6379;
  std::string unix_path;
  std::string prefix;
  std::string user;  // empty: Redis's default user
  std::string password;
  std::string secret;  // the site's sharing secret: every addition is signed with it
  int timeout_ms = 1000;
  size_t queue_limit = 100000;
  uint32_t kinds = 0;
  Bounds bounds;
};

// "host", "host:port", "[ipv6]:port" or "/unix/socket/path" into options; false for
// anything else (empty, port out of range).
bool ParseServer(std::string_view text, Options* options);

using ApplySink = std::function<void(const Record&)>;
using LogSink = std::function<void(int32_t priority, const std::string& line)>;

class Replicator {
 public:
  Replicator(Options options, ApplySink apply, LogSink log);
  ~Replicator();
  Replicator(const Replicator&) = delete;
  Replicator& operator=(const Replicator&) = delete;

  // Starts the thread; false when the wake-up could not be made.
  bool Start();
  // Queues a record of a shared kind; false when dropped.
  bool Push(Record record);
  SharingCounts Counts() const;

 private:
  void Run();
  bool Connect(std::string* why);
  void Disconnect();
  // Waits ms, or less when the channel is stopped.
  void Pause(int ms);
  // Writes the outbox in batches until it is empty; false on a link failure (the batch in
  // hand goes back to the outbox).
  bool Flush(std::string* why);
  bool WriteBatch(const std::vector<Record>& batch, std::string* why);
  bool LoadState(size_t* loaded, std::string* why);
  bool LoadSortedSet(int32_t kind, const std::string& key, size_t* loaded, std::string* why);
  bool LoadScanned(const std::string& pattern, size_t* loaded, std::string* why);
  // Counts the signed events of one scanned key and offers the sum.
  void OfferEvents(std::string_view name, const redisReply* members, int64_t now, size_t* loaded);
  // Applies the messages in the reader, after one read from the socket when read_socket.
  bool ReadSubscription(bool read_socket, std::string* why);
  void OfferMessage(std::string_view text);
  // Applies a record of a shared kind that passes the checks; false when it did not.
  bool Offer(Record record);
  bool Signed(const SignedFields& fields, std::string_view mac) const;
  // forged: refused for want of a valid HMAC (counted apart).
  void LogRefusal(const Record& record, const std::string& why, bool forged = false);
  // Says how many refusals went unlogged once their minute is over.
  void LogSuppressedRefusals();
  using ReplyPtr = std::unique_ptr<redisReply, void (*)(void*)>;
  // One command with its reply, read within the reply bounds (null on a failure of the link
  // or a refused reply, *why set).
  ReplyPtr Command(redisContext* c, const std::vector<std::string>& args, std::string* why);
  // The next reply of commands appended before.
  ReplyPtr NextReply(redisContext* c, std::string* why);
  const ReplyBudget& BudgetOf(redisContext* c) const {
    return c == subscriber_ ? subscriber_budget_ : command_budget_;
  }
  std::string NextId() { return origin_ + "." + std::to_string(++sequence_); }
  int64_t RedisNow() const;
  std::string Key(std::string_view suffix) const { return options_.prefix + std::string(suffix); }
  bool Shares(int32_t kind) const { return (options_.kinds >> kind) & 1u; }

  const Options options_;
  const ApplySink apply_;
  const LogSink log_;
  Wake wake_;
  Outbox outbox_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<uint32_t> outages_{0};
  std::atomic<uint32_t> refused_{0};
  std::atomic<uint32_t> forged_{0};
  std::atomic<uint32_t> sent_{0};
  std::atomic<uint32_t> applied_{0};
  std::thread thread_;
  // Owned by the thread.
  std::string origin_;
  redisContext* command_ = nullptr;
  redisContext* subscriber_ = nullptr;
  int64_t clock_offset_ms_ = 0;  // Redis's clock minus the local steady clock
  ReplyBudget command_budget_;
  ReplyBudget subscriber_budget_;
  uint64_t sequence_ = 0;
  // Ids of the messages applied lately, so a message copied back onto the channel is refused.
  std::unordered_set<std::string> seen_ids_;
  std::deque<std::pair<int64_t, std::string>> seen_order_;
  int refusals_logged_ = 0;
  uint32_t refusals_unlogged_ = 0;
  bool write_error_logged_ = false;
  int64_t refusal_window_start_ = 0;
};

}  // namespace vorlyn::velmar

#endif  // VORLYN_ADDONS_VELMAR_REPLICATOR_H_
