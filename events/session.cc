#include "events/session.h"

#include "events/host_blacklist.h"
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
  if (tracker_->GetLastEvent(id) == 0) return;
  // One connection's events come one after another, so nothing else changes its record
  // between these calls; the age sweep takes only records far older than this one.
  tracker_->NewTrans(id);
  if (keep != 0) tracker_->AddFlag(id, keep);
  tracker_->SetLastEvent(id, static_cast<int32_t>(event_));
  flags_read_ = false;
}

void Session::SetReply(std::string_view text) {
  support::StrToBuffer(support::SingleLine(text), record_.Reply, sizeof record_.Reply);
}
void Session::SetReply(std::u16string_view text) { SetReply(support::Narrow(text)); }

void Session::Note(std::string_view text) {
  if (record_.Callbacks && record_.Callbacks->Note) {
    const std::string line = support::SingleLine(text);
    record_.Callbacks->Note(record_.SessionHandle, line.c_str());
  }
}
void Session::Note(std::u16string_view text) { Note(support::Narrow(text)); }

void Session::LogEvent(std::string_view text) {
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
  CountTerminated();
  return kVerdictDrop;
}

int32_t Session::DropAndBlacklist(std::u16string_view reply, std::u16string_view event_text,
                                  std::u16string_view note_text, uint32_t ttl) {
  SetReply(reply);
  LogEvent(event_text);
  Note(note_text);
  CountDropBlacklisted();
  return BlacklistClient(ttl);
}

int32_t Session::BlacklistClient(uint32_t ttl) {
  if (tracker_) {
    BlacklistHost(client_ip(), ttl);
    return kVerdictDrop;
  }
  return kVerdictDropBlacklist;
}

void CountTerminated() {
  if (host::StatisticsMode() != 0) stats::CountStatistic(stats::kTerminated, 1);
}

void CountDropBlacklisted() {
  if (host::StatisticsMode() == 0) return;
  stats::CountStatistic(stats::kTerminated, 1);
  stats::CountStatistic(
      host::QuorrelPresent() ? stats::kBlacklistedVorlyn : stats::kBlacklistedShortTerm, 1);
}

}  // namespace vorlyn::events
