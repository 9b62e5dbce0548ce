// The decisions a server made of its sessions: every refusal, drop, observed verdict and tag,
// newest last, in a ring of at most `capacity` (HistorySize=) and in an append file beside it
// that survives restarts. Each decision gets a short reference code ("7KQ2") that the session
// log shows with the refusal, so a refused sender's report leads straight to it.
//
// The file holds one line per decision; when it has `capacity` lines it becomes "<file>.1"
// (replacing the older one) and a new file starts, so the two together never hold more than
// 2 x capacity lines, and every field is cut to kMaxField bytes (at most kMaxRecipients
// recipients), so a line is bounded too. Open() reloads the newest `capacity` of them.
//
// Reference codes are four characters of the base-32 alphabet without I, L, O and U, made from
// a sequence number by a bijection over 2^20, so the last 1,048,576 decisions never share one.
// Internally locked; any session thread and the admin page may call it.
#ifndef VORLYN_HOSTKIT_DECISION_LOG_H_
#define VORLYN_HOSTKIT_DECISION_LOG_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorlyn::hostkit {

// The plug-in's logged events ('E') and notes ('N') of one event, in order.
using FiredEvents = std::vector<std::pair<char, std::string>>;
// The rule that decided: the last event text, else the last note, else fallback.
std::string RuleOfEvents(const FiredEvents& events, std::string fallback);
// Whether an event says the plug-in put the client on its own blacklist (with the tracker it
// lists the client itself and returns a plain drop).
bool EventsListClient(const FiredEvents& events);

struct Decision {
  int64_t time_ms = 0;  // wall clock, milliseconds since 1970
  uint32_t seq = 0;     // the sequence number the reference is made of
  std::string ref;      // set by Record()
  std::string kind;     // "refuse", "drop", "observe" or "tag"
  bool observed = false;     // the verdict was only logged (observe mode)
  bool blacklisted = false;  // the client went on the short-term blacklist
  std::string stage;    // "connect", "helo", "auth", "mail", "rcpt", "data", "message", "close"
  std::string client;   // the client's address
  std::string helo;     // the name given at HELO/EHLO, empty before it
  std::string sender;   // "<address>" as given at MAIL FROM, empty before it
  std::vector<std::string> recipients;  // "<address>", the one refused last at "rcpt"
  std::string rule;     // what decided: the plug-in's event text, or the host's own rule
  std::string reply;    // the reply sent (or that would have been, when observed)
};

struct DecisionFilter {
  // Texts match as parts, without regard to case; empty matches all.
  std::string client, sender, recipient, rule, kind;
  std::string text;  // anywhere: reference, client, HELO, sender, recipients, rule, reply
  int64_t from_ms = 0;  // 0: no lower bound
  int64_t to_ms = 0;    // 0: no upper bound (inclusive)
  size_t limit = 100;

  bool Matches(const Decision& d) const;
};

class DecisionLog {
 public:
  static constexpr size_t kMaxCapacity = 1000000;
  static constexpr size_t kMaxField = 512;
  static constexpr size_t kMaxRecipients = 20;

  explicit DecisionLog(size_t capacity) : capacity_(capacity < kMaxCapacity ? capacity : kMaxCapacity) {}
  ~DecisionLog();
  DecisionLog(const DecisionLog&) = delete;
  DecisionLog& operator=(const DecisionLog&) = delete;

  // Reloads what path (and path.1) hold and appends to path from then on. Lines it cannot
  // read are skipped and counted in *skipped. False and *error when path cannot be opened
  // for appending; the ring then works without a file. report is told, once until a write
  // succeeds again, when the file cannot be written.
  bool Open(const std::string& path, size_t* skipped, std::string* error,
            std::function<void(const std::string&)> report = nullptr);

  // Cuts the fields to their bounds, stamps the sequence and reference, keeps and writes it.
  // Returns the reference; empty when the capacity is 0.
  std::string Record(Decision d);
  // Records d unless a decision of the same client and rule was recorded this way within
  // window_ms before d.time_ms: one client's reconnecting while it is listed makes one
  // decision a window, not one per connection. The clients remembered are bounded.
  std::string RecordOncePer(Decision d, int64_t window_ms);
  static constexpr size_t kMaxCoalesced = 4096;

  struct Page {
    std::vector<Decision> decisions;  // newest first, at most filter.limit
    size_t matched = 0;               // all that match
    size_t held = 0;                  // all the ring holds
  };
  Page Query(const DecisionFilter& filter) const;
  // The newest decision that put client (same text) on the blacklist; false when none.
  bool LastBlacklisting(std::string_view client, Decision* out) const;
  // A snapshot of what the ring holds, oldest first.
  std::vector<Decision> All() const;

  size_t capacity() const { return capacity_; }
  size_t size() const;
  // Bytes of the ring's decisions (their strings included), for the measurements.
  size_t MemoryBytes() const;

  static std::string RefFor(uint32_t seq);
  // A reference as typed by a person: upper case, I and L read as 1, O as 0; empty when it is
  // not one.
  static std::string NormalizeRef(std::string_view text);
  // The file line of a decision (without the line end) and back.
  static std::string Encode(const Decision& d);
  static bool Decode(std::string_view line, Decision* d);

 private:
  void Keep(Decision d);  // Requires: mu_ held.
  void Rotate();          // Requires: mu_ held.

  const size_t capacity_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::deque<Decision> ring_;
  uint32_t next_seq_ = 0;
  std::string path_;
  std::FILE* file_ = nullptr;
  size_t file_lines_ = 0;
  bool write_failed_ = false;
  std::function<void(const std::string&)> report_;
  std::unordered_map<std::string, int64_t> coalesced_;  // client and rule -> when recorded
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_DECISION_LOG_H_
