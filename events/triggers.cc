#include "events/triggers.h"

#include <array>
#include <cstring>

#include "plugin/addons.h"
#include "settings/settings.h"
#include "support/text.h"

namespace vorlyn::events {
namespace {

constexpr std::string_view kCheckHeader = "X-SMTP-Check";
constexpr std::string_view kLineEnd = "\r\n";
// The check header line lives in a 64-byte buffer, the other tag lines in 128-byte buffers.
constexpr size_t kCheckLineMax = 63;
constexpr size_t kTagLineMax = 127;
constexpr int32_t kReadDataSize = 1024;

bool ValidTrigger(int trigger) { return trigger >= 0 && trigger < kTriggerCount; }

// text + CR LF in at most max bytes: the text is cut, never the line end.
void AddLine(Session& session, std::string_view text, int32_t flag, size_t max) {
  std::string line = support::SingleLine(text);
  if (line.size() > max - kLineEnd.size()) line.resize(max - kLineEnd.size());
  line += kLineEnd;
  session.AddHeader(line, flag);
}

std::string CheckValue(Session& session) {
  return FindAddedHeader(session, kCheckHeader).value_or(std::string());
}

bool Holds(std::string_view value, int trigger) {
  return value.find(kTriggerLetters[trigger]) != std::string_view::npos;
}

}  // namespace

void AddTrigger(Session& session, int trigger) {
  if (!ValidTrigger(trigger)) return;
  // The trigger set lives in the tracker when it is bound, else in the header.
  if (session.tracker()) {
    session.AddTrackerFlags(TriggerMask(trigger));
    return;
  }
  // The letter goes on even when the value holds it already: callers that do not test first
  // leave a repeated letter (two Date: lines give DD).
  std::string value = CheckValue(session);
  value += kTriggerLetters[trigger];
  AddLine(session, std::string(kCheckHeader) + ": " + value, 0, kCheckLineMax);
}

bool HasTrigger(Session& session, int trigger) {
  if (!ValidTrigger(trigger)) return false;
  if (session.tracker()) return (session.TrackerFlags() & TriggerMask(trigger)) != 0;
  std::optional<std::string> value = FindAddedHeader(session, kCheckHeader);
  return value && Holds(*value, trigger);
}

void DropTransactionTriggers(Session& session) {
  if (session.tracker()) {
    const uint32_t flags = session.TrackerFlags();
    if ((flags & kTransactionTriggers) != 0) {
      session.RenewTrackerRecord(flags & kConnectionTriggers);
    }
    return;
  }
  const std::optional<std::string> value = FindAddedHeader(session, kCheckHeader);
  if (!value) return;
  std::string kept;
  for (char letter : *value) {
    for (int trigger = 0; trigger < kTriggerCount; ++trigger) {
      if (kTriggerLetters[trigger] == letter && (TriggerMask(trigger) & kConnectionTriggers)) {
        kept += letter;
      }
    }
  }
  // Anything else in the value is the last transaction's: its letters, or the end-of-message
  // "Complete".
  if (kept == *value) return;
  AddLine(session, std::string(kCheckHeader) + ": " + kept, 0, kCheckLineMax);
}

std::optional<std::string> FindAddedHeader(Session& session, std::string_view name) {
  const EventRecord& record = session.record();
  if (!record.Callbacks || !record.Callbacks->ReadData || name.empty()) return std::nullopt;
  if (record.Callbacks->ReadData(record.SessionHandle, nullptr, 0) <= 0) return std::nullopt;
  // One byte more than the host may fill, so the text ends even when the host fills it all
  // without a terminator.
  std::array<char, kReadDataSize + 1> buffer{};
  record.Callbacks->ReadData(record.SessionHandle, buffer.data(), kReadDataSize);
  const std::string_view text(buffer.data(), strnlen(buffer.data(), kReadDataSize));

  // Upper-casing keeps every character in its place, so a position in the upper-cased text is
  // the same position in the text.
  const std::u16string upper_text = support::UpperCaseStr(support::Widen(text));
  const std::u16string upper_name = support::UpperCaseStr(support::Widen(name));
  const size_t start = upper_text.find(upper_name);
  if (start == std::u16string::npos) return std::nullopt;

  std::string_view value = text.substr(start);
  if (size_t separator = value.find(": "); separator != std::string_view::npos) {
    value.remove_prefix(separator + 2);
  }
  return std::string(value.substr(0, value.find('\r')));
}

void AddHeaderLine(Session& session, std::string_view text, int32_t flag) {
  AddLine(session, text, flag, kTagLineMax);
}

void WriteTagHeaders(Session& session, uint32_t mask, int32_t flag) {
  if (mask & TriggerMask(kTriggerXbl)) {
    AddHeaderLine(session, "X-BLOCKED: Blocked by " + settings::DnsblZoneNames().xbl, flag);
  } else if (mask & TriggerMask(kTriggerDbl)) {
    AddHeaderLine(session, "X-BLOCKED: Blocked by " + settings::DnsblZoneNames().dbl, flag);
  } else if (mask & TriggerMask(kTriggerPbl)) {
    AddHeaderLine(session, "X-PBL: Listed by " + settings::DnsblZoneNames().pbl, 0);
  }
  if (mask & TriggerMask(kTriggerIdentical)) {
    AddHeaderLine(session, "X-Identical: From and Rcpt identical", 0);
  }
}

void FinishTagHeaders(Session& session) {
  const bool exempt = IsExemptOrAuthenticated(session.flags());
  if (session.tracker()) {
    if (!exempt) WriteTagHeaders(session, session.TrackerFlags(), 1);
    return;
  }
  std::optional<std::string> value = FindAddedHeader(session, kCheckHeader);
  if (!value) return;
  if (!exempt) {
    // XBL before PBL before DBL: the order in which the header's letters are looked at.
    uint32_t mask = 0;
    if (Holds(*value, kTriggerXbl)) {
      mask = TriggerMask(kTriggerXbl);
    } else if (Holds(*value, kTriggerPbl)) {
      mask = TriggerMask(kTriggerPbl);
    } else if (Holds(*value, kTriggerDbl)) {
      mask = TriggerMask(kTriggerDbl);
    }
    if (Holds(*value, kTriggerIdentical)) mask |= TriggerMask(kTriggerIdentical);
    WriteTagHeaders(session, mask, 1);
  }
  AddLine(session, std::string(kCheckHeader) + ": Complete", 0, kTagLineMax);
}

bool CleanSoFar(Session& session) {
  bool no_trigger;
  if (session.tracker()) {
    no_trigger = (session.TrackerFlags() & kSignificantTriggers) == 0;
  } else {
    // Every letter but a single D counts here, W, Z, S and A too.
    const std::string value = CheckValue(session);
    no_trigger = value.empty() || value == "D";
  }
  if (!no_trigger) return false;
  const EventRecord& record = session.record();
  return !(record.BadRecipientCount > 0 && (record.HostFlags & kHostFlagEsmtp) != 0 &&
           !FindAddedHeader(session, "X-BLOCKED:"));
}

std::string FlagNames(int32_t module, uint32_t host_flags) {
  if (module != kModuleSmtpServer) return std::string();
  static constexpr struct {
    uint32_t mask;
    const char* name;
  } kNames[] = {
      {kHostFlagAuth, "AUTH "},
      {kHostFlagBlock, "BLOCK "},
      {kHostFlagDivert, "DIVERT "},
      {kHostFlagRejected, "REJECTED "},
      {kHostFlagDiskError, "DISKERROR "},
      {kHostFlagExempt, "EXEMPT "},
      {kHostFlagEsmtp, "ESMTP "},
      {kHostFlagEightBitMime, "EIGHTBITMIME "},
      {kHostFlagAuthWait, "AUTH-WAIT "},
      {kHostFlagBlessed, "BLESSED "},
      {kHostFlagWhitelisted, "WHITELISTED "},
      {kHostFlagNoFilter, "NOFILTER "},
      {kHostFlagAutoLog, "AUTOLOG "},
  };
  std::string names;
  for (const auto& entry : kNames) {
    if (host_flags & entry.mask) names += entry.name;
  }
  if (names.size() > 255) names.resize(255);
  return names;
}

}  // namespace vorlyn::events
