// One call of the event handler: the host's record of the session and the shared helpers
// every stage uses (reply, session notes, the drop outcomes). A Session lives for one call,
// on the thread the host called on, and touches only its own record. It binds the tracker
// once and reads the transaction's trigger flags from it at most once per call (again only
// after the call added one), so the rules test triggers without a locked lookup each.
#ifndef VORLYN_EVENTS_SESSION_H_
#define VORLYN_EVENTS_SESSION_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_interface.h"
#include "plugin/addons.h"
#include "settings/rules.h"
#include "settings/settings.h"

namespace vorlyn::events {

constexpr uint32_t kTtlDefault = 0;
constexpr uint32_t kTtlHalfHour = 1800000;
constexpr uint32_t kTtlSixHours = 21600000;

inline bool IsFilterExempt(uint32_t flags) { return (flags & 0x1620) != 0; }
inline bool IsAuthenticated(uint32_t flags) { return (flags & 0x01) != 0; }
inline bool IsExemptOrAuthenticated(uint32_t flags) { return (flags & 0x1621) != 0; }
inline bool IsSubmissionPort(int32_t port) { return settings::IsSubmissionPort(port); }

class Session;

// What a rule's refusal does, step by step, kept to be carried out now, later (at RCPT TO) or
// never (observed): its reply, log lines, counts and list entries.
struct RuleEffects {
  std::vector<std::function<void(Session&)>> steps;
  std::string reply;
  bool blacklists = false;  // it lists the client (in the tracker's list or the host's)
  uint32_t ttl = 0;         // of that listing; 0: the default
};

class Session {
 public:
  // tracker: the bound tracker, or null without one.
  Session(int32_t module, uint32_t event, EventRecord* record, const host::QuorrelApi* tracker)
      : module_(module), event_(event), record_(*record), tracker_(tracker) {}
  // Binds the tracker itself.
  Session(int32_t module, uint32_t event, EventRecord* record)
      : Session(module, event, record, host::Quorrel()) {}

  int32_t module() const { return module_; }
  uint32_t event() const { return event_; }
  EventRecord& record() { return record_; }
  uint32_t flags() const { return record_.HostFlags; }
  // The record's texts; empty when the host gave none.
  std::string_view client_ip() const { return Text(record_.ClientIp); }
  std::string_view line() const { return Text(record_.Line); }

  const host::QuorrelApi* tracker() const { return tracker_; }
  // Requires: tracker(). The transaction's trigger flags (0 without a record).
  uint32_t TrackerFlags();
  // Requires: tracker(). Adds flags to the transaction's record, when it has one.
  void AddTrackerFlags(uint32_t flags);
  // Requires: tracker(). Makes the record afresh with only the flags in keep and this event
  // as its last; without a record, nothing.
  void RenewTrackerRecord(uint32_t keep);

  // Reply: at most 1023 characters and a NUL.
  void SetReply(std::string_view text);
  void SetReply(std::u16string_view text);
  void Note(std::string_view text);
  void Note(std::u16string_view text);
  void LogEvent(std::string_view text);
  void LogEvent(std::u16string_view text);
  bool AddHeader(std::string_view line, int32_t flag);

  // Reply, log event, note, count as terminated; verdict -2.
  int32_t Drop(std::u16string_view reply, std::u16string_view event_text,
               std::u16string_view note_text);
  // As Drop, counted as blacklisted too; with quorrel the client is blacklisted for ttl and
  // the verdict is -2, without it the host is asked to blacklist it (-3).
  int32_t DropAndBlacklist(std::u16string_view reply, std::u16string_view event_text,
                           std::u16string_view note_text, uint32_t ttl);
  // The blacklisting step alone: with quorrel the client is listed for ttl (-2), without it
  // the host is asked to list it (-3).
  int32_t BlacklistClient(uint32_t ttl);

  // A rule's side effects, kept with its refusal while one is being made (see Refuse).
  void Count(int32_t id, int32_t value = 1);  // while statistics are on
  void BlacklistHost(uint32_t ttl);           // the tracker's list, for this client
  void WatchlistAdd();
  void WatchlistRemove();
  void BadSenderAdd();

  // A rule's refusal: effects sets the reply, logs, counts and lists, and returns the verdict.
  // The rule's mode decides what becomes of it: enforced (given now, or at the first RCPT TO
  // with EnforceAt=recipient), observed (logged and counted; the verdict becomes 0) or off
  // (effects do not run: 0). An exception (client, sender, recipients) makes it 0 too.
  int32_t Refuse(settings::Rule rule, const std::function<int32_t()>& effects);
  static bool RuleOn(settings::Rule rule) {
    return settings::ModeOf(rule) != settings::RuleMode::kOff;
  }
  // Carries out kept effects on this session.
  void Apply(const RuleEffects& effects);

 private:
  static std::string_view Text(const char* p) {
    return p ? std::string_view(p) : std::string_view();
  }

  int32_t module_;
  uint32_t event_;
  EventRecord& record_;
  const host::QuorrelApi* tracker_;
  uint32_t flags_ = 0;
  bool flags_read_ = false;
  RuleEffects* capture_ = nullptr;  // while a refusal is being made
};

// The terminated-connections count, while statistics are on.
void CountTerminated(Session& session);
// Terminated, then blacklisted in the tracker's list or the host's short-term list.
void CountDropBlacklisted(Session& session);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_SESSION_H_
