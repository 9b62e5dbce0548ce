/*
 * Performs the session's actions on the host's record, the tracker and the lists, or records them
 * for later. While Refuse has set capture_, the reply, log, count and list methods append a step
 * to it and return; Apply replays the steps in order on the Session it is given, where they act if
 * no capture is running. Drop, DropAndBlacklist and BlacklistClient are built on those methods and
 * so work in both states. Tracker flags are cached and read again after a change.
 */
#include "events/session.h"

#include "events/host_blacklist.h"
#include "lists/watch_list.h"
#include "plugin/addons.h"
#include "plugin/plugin_state.h"
#include "stats/statistics.h"
#include "support/text.h"

namespace vorlyn::events {

uint32_t Session::TrackerFlags() {
  if (!flags_read_) {
    flags_ = tracker_->GetFlags(record_.TransactionId);
    flags_read_ = true;
  }
  return flags_;
}

void Session::AddTrackerFlags(uint32_t flags) {
  tracker_->AddFlag(record_.TransactionId, flags);
  // Read again when next asked: a transaction without a record earns no flags.
  flags_read_ = false;
}

void Session::RenewTrackerRecord(uint32_t keep) {
  const uint32_t id = record_.TransactionId;
  // A last event of 0 is taken to mean no record, which is also why the event is set again on the
  // new one below.
  if (tracker_->GetLastEvent(id) == 0) return;
  // One connection's events come one after another, so nothing else changes its record
  // between these calls; the age sweep takes only records far older than this one.
  tracker_->NewTrans(id);
  // The flags go in after NewTrans, as the new record starts without them.
  if (keep != 0) tracker_->AddFlag(id, keep);
  tracker_->SetLastEvent(id, static_cast<int32_t>(event_));
  flags_read_ = false;
}

void Session::SetReply(std::string_view text) {
  if (capture_) {
    // Kept beside the step so that ReportObserved can log the reply without running anything; the
    // last reply set wins.
    capture_->reply = support::SingleLine(text);
    // The step owns a copy of the text and takes the session as a parameter, since it may run at
    // RCPT TO, on another Session and after the caller's text is gone.
    capture_->steps.push_back([t = std::string(text)](Session& s) { s.SetReply(t); });
    return;
  }
  support::StrToBuffer(support::SingleLine(text), record_.Reply, sizeof record_.Reply);
}
void Session::SetReply(std::u16string_view text) { SetReply(support::Narrow(text)); }

void Session::Note(std::string_view text) {
  if (capture_) {
    capture_->steps.push_back([t = std::string(text)](Session& s) { s.Note(t); });
    return;
  }
  if (record_.Callbacks && record_.Callbacks->Note) {
    const std::string line = support::SingleLine(text);
    record_.Callbacks->Note(record_.SessionHandle, line.c_str());
  }
}
void Session::Note(std::u16string_view text) { Note(support::Narrow(text)); }

void Session::LogEvent(std::string_view text) {
  if (capture_) {
    capture_->steps.push_back([t = std::string(text)](Session& s) { s.LogEvent(t); });
    return;
  }
  if (record_.Callbacks && record_.Callbacks->LogEvent) {
    const std::string line = support::SingleLine(text);
    record_.Callbacks->LogEvent(record_.SessionHandle, 'E', line.c_str());
  }
}
void Session::LogEvent(std::u16string_view text) { LogEvent(support::Narrow(text)); }

bool Session::AddHeader(std::string_view line, int32_t flag) {
  if (!record_.Callbacks || !record_.Callbacks->AddHeader) return false;
  std::string text(line);
  return record_.Callbacks->AddHeader(record_.SessionHandle, text.c_str(), flag) != 0;
}

int32_t Session::Drop(std::u16string_view reply, std::u16string_view event_text,
                      std::u16string_view note_text) {
  SetReply(reply);
  LogEvent(event_text);
  Note(note_text);
  CountTerminated(*this);
  return kVerdictDrop;
}

int32_t Session::DropAndBlacklist(std::u16string_view reply, std::u16string_view event_text,
                                  std::u16string_view note_text, uint32_t ttl) {
  SetReply(reply);
  LogEvent(event_text);
  Note(note_text);
  CountDropBlacklisted(*this);
  return BlacklistClient(ttl);
}

// With the tracker the listing is a step of its own and the verdict is a plain drop. Without it
// the verdict itself asks the host to list the client, so no step is recorded and only the fields
// that ReportObserved reads are filled in.
int32_t Session::BlacklistClient(uint32_t ttl) {
  if (tracker_) {
    BlacklistHost(ttl);
    return kVerdictDrop;
  }
  if (capture_) {
    capture_->blacklists = true;
    capture_->ttl = ttl;
  }
  return kVerdictDropBlacklist;
}

void Session::Count(int32_t id, int32_t value) {
  // Tested both when recording and when replaying, so nothing is counted if statistics are off at
  // either time.
  if (host::StatisticsMode() == 0) return;
  if (capture_) {
    capture_->steps.push_back([id, value](Session& s) { s.Count(id, value); });
    return;
  }
  stats::CountStatistic(id, value);
}

void Session::BlacklistHost(uint32_t ttl) {
  if (capture_) {
    capture_->blacklists = true;
    capture_->ttl = ttl;
    capture_->steps.push_back([ttl](Session& s) { s.BlacklistHost(ttl); });
    return;
  }
  // Qualified, as the bare name would find this member and call it again.
  events::BlacklistHost(client_ip(), ttl);
}

void Session::WatchlistAdd() {
  if (capture_) {
    capture_->steps.push_back([](Session& s) { s.WatchlistAdd(); });
    return;
  }
  lists::WatchlistAdd(client_ip());
}

void Session::WatchlistRemove() {
  if (capture_) {
    capture_->steps.push_back([](Session& s) { s.WatchlistRemove(); });
    return;
  }
  lists::WatchlistRemove(client_ip());
}

void Session::BadSenderAdd() {
  if (capture_) {
    capture_->steps.push_back([](Session& s) { s.BadSenderAdd(); });
    return;
  }
  lists::BadSenderAdd(client_ip());
}

void Session::Apply(const RuleEffects& effects) {
  for (const auto& step : effects.steps) step(*this);
}

void CountTerminated(Session& session) { session.Count(stats::kTerminated); }

void CountDropBlacklisted(Session& session) {
  if (host::StatisticsMode() == 0) return;
  session.Count(stats::kTerminated);
  session.Count(host::QuorrelPresent() ? stats::kBlacklistedVorlyn : stats::kBlacklistedShortTerm);
}

}  // namespace vorlyn::events
