/*
 * Takes a rule's refusal from the stage that raised it to the point where it is given, logged or
 * waived. Session::Refuse records the effects without running them, then picks the outcome from
 * the verdict, the exceptions and the rule's mode. A refusal put off goes into a table keyed by
 * transaction id, from which RecipientGate gives it on a later Session. One mutex guards that
 * table and is released before notes or effects reach the host.
 */
#include "events/rule_gate.h"

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "events/address.h"
#include "events/host_blacklist.h"
#include "lists/shadow_list.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "stats/statistics.h"

namespace vorlyn::events {
namespace {

using settings::Rule;
using settings::RuleMode;
using settings::RuleName;

// A refusal kept for the first RCPT TO.
struct KeptRefusal {
  Rule rule;
  int32_t verdict;
  // Compared with MAIL FROM when the next transaction starts, to tell a refusal of the last sender
  // from one of the whole connection.
  uint32_t event;  // where it fired
  RuleEffects effects;
};

struct ConnectionRules {
  std::optional<KeptRefusal> kept;
  int32_t excepted_recipients = 0;  // of the transaction
};

constexpr const char* kWouldBeRefusedLabel =
    "Observed: connections the blacklist would have refused";

void RegisterObservedItem(Rule rule);

// Not recursive, so a function that locks it, such as ExceptedRecipients, must be called without
// it held.
std::mutex g_mu;
std::unordered_map<uint32_t, ConnectionRules>& States() {  // guarded by g_mu
  static std::unordered_map<uint32_t, ConnectionRules> states;
  return states;
}

const char* StageName(uint32_t event) {
  switch (event) {
    case kEventConnect:
      return "connect";
    case kEventSessionStart:
      return "session start";
    case kEventHelo:
      return "HELO";
    case kEventMailFrom:
      return "MAIL FROM";
    case kEventRcptTo:
      return "RCPT TO";
    case kEventData:
      return "DATA";
    case kEventHeaderLine:
    case kEventDataEnd:
      return "end of data";
    case kEventAuth:
      return "AUTH";
    case kEventClose:
      return "close";
    default:
      return "event";
  }
}

bool Before(uint32_t event) {
  return event == kEventConnect || event == kEventSessionStart || event == kEventHelo ||
         event == kEventMailFrom;
}

bool IsMessageEvent(uint32_t event) {
  return event == kEventData || event == kEventHeaderLine || event == kEventDataEnd;
}

// The sender of the transaction: MAIL FROM's own line, later the record's return path.
std::string SenderOf(Session& session) {
  if (session.event() == kEventMailFrom) return ExtractPath(session.line(), true);
  const char* path = session.record().ReturnPath;
  return path ? std::string(path) : std::string();
}

int32_t ExceptedRecipients(uint32_t transaction) {
  std::lock_guard<std::mutex> lock(g_mu);
  const auto it = States().find(transaction);
  return it == States().end() ? 0 : it->second.excepted_recipients;
}

// Why no rule may refuse here, or null.
const char* ExceptionFor(Session& session) {
  const settings::RuleSettings& rules = settings::Rules();
  if (settings::InNetworks(rules.clients, session.client_ip())) return "the client is an exception";
  const uint32_t event = session.event();
  if (event != kEventConnect && event != kEventSessionStart && event != kEventHelo &&
      settings::IsSenderException(SenderOf(session))) {
    return "the sender is an exception";
  }
  const EventRecord& record = session.record();
  // Without the test for zero, 0 >= 0 would waive a refusal of a message with no recipients. With
  // three recipients, two of them excepted, 2 >= 3 fails and the refusal stands.
  if (IsMessageEvent(event) && record.RecipientCount > 0 &&
      ExceptedRecipients(record.TransactionId) >= record.RecipientCount) {
    return "every recipient is an exception";
  }
  return nullptr;
}

void ReportObserved(Session& session, Rule rule, int32_t verdict, const RuleEffects& effects) {
  const std::string line =
      std::string("observe: ") + RuleName(rule) + " verdict " + std::to_string(verdict) +
      " carried out as continue: " + (effects.reply.empty() ? "(no reply)" : effects.reply);
  session.Note(line);
  host::WriteLog(host::kLogGeneral, host::kPriorityInfo,
                 "Vorlyn: " + std::string(session.client_ip()) + " " + line);
  CountObserved(session, rule);
  // Only the shadow list gets the client, since the recorded steps are not run;
  // ReportShadowListing looks there at a later connect. A ttl of 0 is replaced by the configured
  // time, while 1800000 goes in as it is.
  if (effects.blacklists) {
    const uint64_t ttl = effects.ttl != 0 ? effects.ttl : settings::BlacklistTtlMs();
    lists::ShadowAdd(settings::ClientKey(session.client_ip()), RuleName(rule), ttl);
  }
}

// Keeps the refusal unless one is kept already (the first is the one the client would have
// had); false when there is no room, so that it is given at once.
bool Keep(Session& session, Rule rule, int32_t verdict, RuleEffects effects) {
  const uint32_t id = session.record().TransactionId;
  std::lock_guard<std::mutex> lock(g_mu);
  auto& states = States();
  auto it = states.find(id);
  if (it == states.end()) {
    if (states.size() >= kRuleStateLimit) return false;
    it = states.emplace(id, ConnectionRules()).first;
  }
  if (!it->second.kept) {
    it->second.kept = KeptRefusal{rule, verdict, session.event(), std::move(effects)};
  }
  return true;
}

}  // namespace

// While effects runs, capture_ points at kept, so the session's reply, log, count and list calls
// append steps there instead of acting. The former pointer is put back before anything is applied;
// otherwise the steps would be recorded again, into the very list being walked.
int32_t Session::Refuse(Rule rule, const std::function<int32_t()>& effects) {
  const RuleMode mode = settings::ModeOf(rule);
  if (mode == RuleMode::kOff) return kVerdictContinue;
  RuleEffects kept;
  RuleEffects* outer = capture_;
  capture_ = &kept;
  const int32_t verdict = effects();
  capture_ = outer;
  // Not a refusal after all: the effects are carried out in enforced and observed mode alike, and
  // the exceptions are not asked.
  if (verdict >= 0) {
    Apply(kept);
    return verdict;
  }
  // Asked before the mode, so an excepted client leaves neither an observed count nor a shadow
  // entry.
  if (const char* why = ExceptionFor(*this)) {
    Note(std::string(RuleName(rule)) + " refusal not given: " + why + ".");
    return kVerdictContinue;
  }
  if (mode == RuleMode::kObserve) {
    ReportObserved(*this, rule, verdict, kept);
    return kVerdictContinue;
  }
  // A blacklisted client is refused at connect even when enforcement waits for the recipient. A
  // refusal raised at HELO, by contrast, goes to Keep, and the caller sees continue once it is
  // stored.
  if (settings::Rules().enforce_at == settings::EnforceStage::kRecipient &&
      rule != Rule::kBlacklistedAtConnect && Before(event_)) {
    const std::string note = std::string(RuleName(rule)) + " refusal at " + StageName(event_) +
                             " kept for the first RCPT TO.";
    if (Keep(*this, rule, verdict, std::move(kept))) {
      Note(note);
      return kVerdictContinue;
    }
  }
  Apply(kept);
  return verdict;
}

// Exceptions come first, so an accepted recipient leaves the kept refusal in place for the next
// one. The lock is not held while notes and effects run.
bool RecipientGate(Session& session, int32_t* verdict) {
  const uint32_t id = session.record().TransactionId;
  if (settings::IsRecipientException(settings::Rules().recipients, session.line()) &&
      !IsBlacklisted(session.client_ip())) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      auto& states = States();
      auto it = states.find(id);
      // With the table full and no entry for this id, the recipient is still accepted but not
      // counted, so ExceptedRecipients stays at 0 and a later refusal of the message is not
      // waived.
      if (it == states.end() && states.size() < kRuleStateLimit) {
        it = states.emplace(id, ConnectionRules()).first;
      }
      if (it != states.end()) ++it->second.excepted_recipients;
    }
    session.Note("Recipient is an exception - accepted.");
    *verdict = kVerdictContinue;
    return true;
  }
  std::optional<KeptRefusal> kept;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    const auto it = States().find(id);
    if (it == States().end() || !it->second.kept) return false;
    // A copy, because the entry may be reset next and the lock ends with this block.
    kept = it->second.kept;
    // A refusal (-1) is given to every recipient that follows; a drop ends the connection.
    if (kept->verdict != kVerdictRefuse) it->second.kept.reset();
  }
  const std::string name = RuleName(kept->rule);
  const char* from = StageName(kept->event);
  const char* why = nullptr;
  // Either may have come true since the refusal was stored: a client refused at connect can still
  // log in or name an excepted sender before RCPT TO.
  if (IsAuthenticated(session.flags())) {
    why = "the client authenticated";
  } else if (settings::IsSenderException(SenderOf(session))) {
    why = "the sender is an exception";
  }
  if (why) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      // Looked up afresh, as the lock was released after the first search and the old iterator may
      // no longer hold.
      const auto it = States().find(id);
      if (it != States().end()) it->second.kept.reset();
    }
    session.Note(name + " refusal from " + from + " not given: " + why + ".");
    return false;
  }
  session.Note(name + " refusal from " + from + " given at RCPT TO.");
  session.Apply(kept->effects);
  *verdict = kept->verdict;
  return true;
}

// Has to run before the MAIL FROM rules, or it would erase the refusal they have just kept. One
// kept at HELO concerns the connection and outlives the transaction.
void StartTransactionRules(Session& session) {
  std::lock_guard<std::mutex> lock(g_mu);
  const auto it = States().find(session.record().TransactionId);
  if (it == States().end()) return;
  it->second.excepted_recipients = 0;
  if (it->second.kept && it->second.kept->event == kEventMailFrom) it->second.kept.reset();
}

void ForgetRuleState(uint32_t transaction) {
  std::lock_guard<std::mutex> lock(g_mu);
  States().erase(transaction);
}

void ReportShadowListing(Session& session) {
  const std::optional<lists::ShadowEntry> entry =
      lists::ShadowLookup(settings::ClientKey(session.client_ip()));
  if (!entry) return;
  const std::string line = "would be refused: blacklisted by " + entry->rule + " at " + entry->when;
  session.Note(line);
  host::WriteLog(host::kLogGeneral, host::kPriorityInfo,
                 "Vorlyn: " + std::string(session.client_ip()) + " " + line);
  // Added here too, since the rule behind the listing may have become observed only after
  // RegisterRuleStatistics ran.
  stats::RegisterLateItem(stats::kWouldBeRefused, kWouldBeRefusedLabel);
  session.Count(stats::kWouldBeRefused);
}

namespace {
void RegisterObservedItem(Rule rule) {
  const std::string label = std::string("Observed refusals: ") + RuleName(rule);
  // The rule's number is the offset: a rule numbered 2 gets kObservedFirst + 2, the same sum
  // CountObserved counts under.
  stats::RegisterLateItem(stats::kObservedFirst + static_cast<int32_t>(rule), label.c_str());
}
}  // namespace

void RegisterRuleStatistics() {
  bool any = false;
  for (size_t i = 0; i < settings::kRuleCount; ++i) {
    const Rule rule = static_cast<Rule>(i);
    if (settings::ModeOf(rule) != RuleMode::kObserve) continue;
    any = true;
    RegisterObservedItem(rule);
  }
  if (any) stats::RegisterLateItem(stats::kWouldBeRefused, kWouldBeRefusedLabel);
}

void CountObserved(Session& session, Rule rule) {
  if (host::StatisticsMode() == 0) return;
  RegisterObservedItem(rule);
  session.Count(stats::kObservedFirst + static_cast<int32_t>(rule));
}

size_t RuleStateSize() {
  std::lock_guard<std::mutex> lock(g_mu);
  return States().size();
}

}  // namespace vorlyn::events
