// The rest of a session: DATA, each header line, the end of the data, AUTH and the close.
#include <cstdint>
#include <string>

#include "events/address.h"
#include "events/host_blacklist.h"
#include "events/rule_gate.h"
#include "events/stages.h"
#include "events/subject_check.h"
#include "events/triggers.h"
#include "events/verification.h"
#include "lists/cleanup.h"
#include "lists/message_subjects.h"
#include "lists/watch_list.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "stats/statistics.h"
#include "support/text.h"

namespace vorlyn::events {
namespace {

using settings::Rule;

// Whether the upper-cased line begins with name (ASCII capitals and punctuation). Only ASCII
// letters upper-case to ASCII letters in the code page, so the line's first bytes decide
// without converting it.
bool NameIs(std::string_view line, std::string_view name) {
  // A shorter line cannot match, and the test keeps line[i] in range below. The name must be given
  // in capitals, since only the line is converted.
  if (line.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (c != name[i]) return false;
  }
  return true;
}
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// StageMailFrom adds this header on a PBL hit with a non-local sender; here it weighs the same as
// an XBL hit.
bool HasBlockedHeader(Session& session) {
  return FindAddedHeader(session, "X-BLOCKED:").has_value();
}

// The header text holds more than one address.
bool MoreThanOneSender(std::string_view line) {
  // Two results stand for at most one sender: 0 and exactly the length of the line. For a line of
  // 40 bytes, 40 passes and 25 reports more than one.
  const int32_t n = host::ExtractAddress(line);
  return n != 0 && static_cast<size_t>(n) != line.size();
}

// The description with its encoded words decoded by the tracker. A plain ASCII text without
// "=?" holds none and comes back unchanged, so it is not sent.
std::string DecodeEncodedWords(const host::QuorrelApi& tracker, std::string description) {
  if (support::IsAscii(description) && description.find("=?") == std::string::npos) {
    return description;
  }
  const char* decoded = tracker.InlineDecode(description.c_str());
  // A null result becomes an empty description, because a std::string must not be built from a
  // null pointer.
  return decoded ? std::string(decoded) : std::string();
}

// Seconds from start (seconds since 1970) to the local time now, in 32-bit arithmetic.
int32_t SecondsSince(int32_t start) {
  // start must be counted in local time too, or the zone offset would remain in the difference.
  const int64_t now = support::DateTimeToUnix(support::NowLocal());
  // The subtraction is unsigned so that wrapping is defined: a start of 2147483647 and a now of
  // 2147483648 give 1, though that now no longer fits a signed 32-bit integer.
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
}

// A bit of the tracker's flag word above the triggers: the connection sent AUTH.
constexpr uint32_t kFlagAuthAttempt = uint32_t{1} << 31;

// Called once the watch list already holds the client. StageAuth uses it when there is no tracker,
// StageClose when there is one.
int32_t RefuseTooManyAuthAttempts(Session& session) {
  return session.Refuse(Rule::kFailedAuth, [&session]() -> int32_t {
    session.SetReply("535 Too many AUTH attempts, terminating connection.");
    session.LogEvent(
        "Multiple failed AUTH attempts - connection terminated and host added to short-term "
        "blacklist");
    session.Note("Multiple failed AUTH attempts - host added to short-term blacklist.");
    // The watch-list entry is dropped together with the refusal, as the host moves on to the
    // blacklist.
    session.WatchlistRemove();
    session.Count(stats::kTerminated);
    session.Count(stats::kBlacklistedShortTerm);
    // No blacklist call is made here; the verdict itself asks for the blacklisting, unlike the
    // refusals that return BlacklistClient.
    return kVerdictDropBlacklist;
  });
}

// The callback refers to the parameters by reference, so it has to run before this function
// returns. Callers must compare the result with kVerdictContinue, because the rule may not lead to
// a refusal.
int32_t RefuseMessage(Session& session, Rule rule, const char* reply, const char* event_text,
                      const char* note_text) {
  return session.Refuse(rule, [&]() -> int32_t {
    session.SetReply(reply);
    session.LogEvent(event_text);
    session.Note(note_text);
    CountTerminated(session);
    return kVerdictRefuse;
  });
}

// A watch-list entry that a rule family writes at the close: not while the family is off, and
// only noted (and counted) while it is observed.
bool WatchEntryAllowed(Session& session, Rule rule, const char* what) {
  const settings::RuleMode mode = settings::ModeOf(rule);
  if (mode == settings::RuleMode::kEnforce) return true;
  if (mode == settings::RuleMode::kObserve) {
    session.Note(std::string("observe: ") + settings::RuleName(rule) + " " + what +
                 " - watchlist not updated.");
    CountObserved(session, rule);
  }
  return false;
}

// Sets triggers only; the verdict waits for the end of the data. A line with several senders gets
// its own trigger, and its description is then not judged.
void HeaderFrom(Session& session, std::string_view line) {
  if (MoreThanOneSender(line)) {
    AddTrigger(session, kTriggerMultipleFrom);
    session.Note("More than one sender, tagging message.");
    return;
  }
  // Cuts off "FROM:", five characters. The caller has matched that name, so the line is long
  // enough; on a shorter one substr would throw.
  const std::string_view value = line.substr(5);
  if (value == "<>") return;
  std::string description = ExtractSenderDescription(value);
  // Without a tracker the description is judged as it stands, encoded words included.
  if (!description.empty() && session.tracker()) {
    description = DecodeEncodedWords(*session.tracker(), std::move(description));
  }
  // An empty description is judged as well and can set the trigger; only the note is left out for
  // it.
  if (CheckSenderDescription(description)) {
    AddTrigger(session, kTriggerFromDescription);
    if (!description.empty()) session.Note(description);
  }
}

// An empty subject is weighed against the evidence so far. Any other subject goes to the charset
// test and then to the subject filter, and only for a message that already has something against
// it.
void HeaderSubject(Session& session, std::string_view line) {
  const EventRecord& record = session.record();
  // Upper-casing keeps blanks and control characters where they are: the trimmed line is as
  // long as the trimmed upper-cased one.
  if (support::TrimView(line).size() <= 8) {
    // "Subject:" alone is 8 characters, so a trimmed line of 8 or fewer has no text after the
    // name.
    session.Note(line);
    session.Note("Message has empty Subject header");
    // An empty subject needs a second sign. One bad recipient counts only if it was the sole one
    // and the filter is on; with 1 bad of 3 another trigger is needed, while 2 bad ones suffice by
    // themselves.
    const bool spam =
        (host::SubjectFilterOn() && record.BadRecipientCount == 1 &&
         record.RecipientCount == 1) ||
        record.BadRecipientCount > 1 || HasTrigger(session, kTriggerXbl) ||
        HasTrigger(session, kTriggerDbl) || HasBlockedHeader(session) ||
        HasTrigger(session, kTriggerMultipleFrom) || HasTrigger(session, kTriggerGreeting) ||
        HasTrigger(session, kTriggerReturnPath);
    if (spam) AddTrigger(session, kTriggerSpamSubject);
    return;
  }
  if (!host::SubjectFilterOn() || CleanSoFar(session)) return;
  // Upper-cased so that a charset name in small letters, such as =?big5?, is found by the capital
  // patterns below.
  const std::string trimmed = support::TrimStr(support::UpperCaseAnsi(line));
  if (host::CharsetTagOn() && (Contains(trimmed, "=?BIG5?") || Contains(trimmed, "=?GB2312?"))) {
    // StageDataEnd looks for this header when the only recipient was bad. The early return means
    // that such a subject is not put to the filter.
    AddHeaderLine(session, "X-Charset: Big5 or GB2312 in Subject", 0);
    session.Note("Big5 or GB2312 in Subject, tagging message.");
    return;
  }
  // The outcome here is a tag and not a verdict, so the three modes are handled directly instead
  // of through Refuse.
  switch (settings::ModeOf(Rule::kSubjectFilter)) {
    case settings::RuleMode::kEnforce:
      if (SubjectIsSpam(session)) AddTrigger(session, kTriggerSpamSubject);
      break;
    case settings::RuleMode::kObserve:
      // The filter alone, without the watch list, so that nothing is learned.
      if (SubjectKnownToFilter(session)) {
        session.Note("observe: SubjectFilter subject in filter - message not tagged.");
        CountObserved(session, Rule::kSubjectFilter);
      }
      break;
    case settings::RuleMode::kOff:
      break;
  }
}

}  // namespace

// One matching row is enough. 30 recipients and 3000000 bytes miss the first row, where the size
// is too small, but pass the second, as 30 > 25 and 3000000 > 2500000.
bool IsMassMailing(int32_t recipients, int32_t size) {
  struct Row {
    int32_t recipients;
    int32_t size;
  };
  // The size limit falls as the recipients rise. Both comparisons are strict, so exactly 10
  // recipients match no row at any size, and neither does a message of 250000 bytes or less.
  static constexpr Row kRows[] = {{10, 5000000},  {25, 2500000},  {50, 1500000},
                                  {100, 1000000}, {500, 500000}, {1000, 250000}};
  if (size == 0) return false;
  for (const Row& row : kRows) {
    if (recipients > row.recipients && size > row.size) return true;
  }
  return false;
}

// Judges the recipient count with the triggers gathered so far, then count and size together.
int32_t StageData(Session& session) {
  const uint32_t flags = session.flags();
  const EventRecord& record = session.record();
  if (host::VerboseLogging() && flags != 0) {
    // The list of flag names is cut to at most 127 characters before it is noted.
    session.Note(("Flags: " + FlagNames(session.module(), flags)).substr(0, 127));
  }
  if (!IsFilterExempt(flags)) {
    if (IsAuthenticated(flags)) {
      // Its failed AUTH attempts before this one are forgotten.
      if (!host::QuorrelPresent() && lists::WatchlistCheck(session.client_ip(), false)) {
        // Needed only without the tracker: StageAuth then puts the client on the watch list before
        // it is known whether the attempt succeeds, so the success has to clear it here.
        lists::WatchlistRemove(session.client_ip());
      }
    } else if (record.RecipientCount > 10) {
      // From 11 recipients on, an XBL, DBL or X-BLOCKED hit is enough by itself. A PBL hit, tested
      // next, also needs the return-path or the greeting trigger.
      if (HasTrigger(session, kTriggerXbl) || HasTrigger(session, kTriggerDbl) ||
          HasBlockedHeader(session)) {
        const int32_t verdict = RefuseMessage(
            session, Rule::kMassMailing, "554 Site policy failure, terminating connection.",
            "Blacklist hit and too many recipients - connection terminated",
            "Blacklist hit and too many recipients - terminating connection.");
        // When the rule yields kVerdictContinue, the PBL test and the size test below still get
        // their turn.
        if (verdict != kVerdictContinue) return verdict;
      }
      if (HasTrigger(session, kTriggerPbl) &&
          (HasTrigger(session, kTriggerReturnPath) || HasTrigger(session, kTriggerGreeting))) {
        const int32_t verdict = RefuseMessage(
            session, Rule::kMassMailing, "554 Site policy failure, terminating connection.",
            "Too many recipients and multiple other triggers - connection terminated",
            "Too many recipients and multiple other triggers - terminating connection.");
        if (verdict != kVerdictContinue) return verdict;
      }
    }
  }
  // Stands outside the exemption block, so the size limit holds for exempt and authenticated
  // sessions too.
  if (host::MassMailingStopOn() && IsMassMailing(record.RecipientCount, record.MessageSize)) {
    return RefuseMessage(session, Rule::kMassMailing,
                         "554 Message size and recipient count exceed site policy.",
                         "Mass mailing with big attachment - message refused",
                         "Mass mailing with big attachment - refusing message.");
  }
  return kVerdictContinue;
}

// Runs once for each header line and only collects triggers; it returns kVerdictContinue in every
// case, and StageDataEnd draws the conclusion.
int32_t StageHeaderLine(Session& session) {
  if (IsExemptOrAuthenticated(session.flags())) return kVerdictContinue;
  const std::string_view line = session.line();
  if (NameIs(line, "DATE:")) {
    // The absence of this trigger is what counts: StageDataEnd refuses a message with a single bad
    // recipient if no Date line set it.
    AddTrigger(session, kTriggerDate);
  } else if (NameIs(line, "PRECEDENCE:")) {
    const std::string upper = support::UpperCaseAnsi(line);
    // The words are looked for anywhere in the line; the trigger test keeps a repeated header from
    // being noted twice.
    if ((Contains(upper, "BULK") || Contains(upper, "LIST")) &&
        !HasTrigger(session, kTriggerBulk)) {
      AddTrigger(session, kTriggerBulk);
      session.Note("Bulk message found.");
    }
  } else if (NameIs(line, "FROM:")) {
    // A whitelisted sender's From: and Subject: lines are not judged.
    if (!HasTrigger(session, kTriggerWhitelisted)) HeaderFrom(session, line);
  } else if (NameIs(line, "SUBJECT:")) {
    if (!HasTrigger(session, kTriggerWhitelisted)) HeaderSubject(session, line);
  }
  return kVerdictContinue;
}

int32_t StageDataEnd(Session& session) {
  const EventRecord& record = session.record();
  // Before the exemption test, so that an exempt message also ends its subject record.
  lists::EndMessageSubjects(record.TransactionId);
  int32_t verdict = kVerdictContinue;
  if (!IsExemptOrAuthenticated(session.flags())) {
    // The spam-subject trigger goes first. If its refusal yields kVerdictContinue, the
    // bad-recipient checks are still skipped, as they are the else branch.
    if (HasTrigger(session, kTriggerSpamSubject)) {
      verdict = session.Refuse(Rule::kStrongSpam, [&session]() -> int32_t {
        session.SetReply("554 Site policy violation, terminating connection.");
        session.LogEvent("Strong spam indicators - connection terminated");
        session.Note("Strong spam indicators - terminating connection.");
        // Only an XBL or X-BLOCKED hit adds the blacklisting; with a DBL trigger alone the
        // connection is just dropped.
        if (HasTrigger(session, kTriggerXbl) || HasBlockedHeader(session)) {
          session.LogEvent("Host added to short-term blacklist");
          CountDropBlacklisted(session);
          return session.BlacklistClient(kTtlHalfHour);
        }
        CountTerminated(session);
        return kVerdictDrop;
      });
    } else if (record.BadRecipientCount == 1 && record.RecipientCount == 1) {
      // Here the only recipient was a bad one, and one further sign is enough. The signs are tried
      // in order and the first match settles the rule, even if its refusal yields
      // kVerdictContinue.
      if (!HasTrigger(session, kTriggerDate)) {
        verdict = session.Refuse(Rule::kBadRecipients, [&session]() -> int32_t {
          return session.Drop(u"554 SMTP compliance failure, terminating connection.",
                              u"Bad RCPT and no Date header - connection terminated",
                              u"Bad RCPT and no Date header - terminating connection.");
        });
      } else if (HasTrigger(session, kTriggerReturnPath)) {
        verdict = session.Refuse(Rule::kBadRecipients, [&session]() -> int32_t {
          return session.Drop(u"554 SMTP compliance failure, terminating connection.",
                              u"Bad RCPT and return_path - connection terminated",
                              u"Bad RCPT and return_path - terminating connection.");
        });
      } else if (FindAddedHeader(session, "X-CHARSET:")) {
        verdict = session.Refuse(Rule::kBadRecipients, [&session]() -> int32_t {
          return session.Drop(u"554 Site policy failure, terminating connection.",
                              u"Bad RCPT and X-Charset header - connection terminated",
                              u"Bad RCPT and X-Charset header - terminating connection.");
        });
      } else if (HasTrigger(session, kTriggerBulk)) {
        verdict = session.Refuse(Rule::kBadRecipients, [&session]() -> int32_t {
          session.LogEvent("Bad RCPT and bulk message - message discarded.");
          session.Note("Bad RCPT and bulk message - discarding message.");
          CountTerminated(session);
          // Only the message is discarded: the verdict is kVerdictRefuse, where the three cases
          // above drop the connection.
          return kVerdictRefuse;
        });
      }
    }
  }
  // Must run whatever the verdict, which is why the branches above store their result and do not
  // return early.
  FinishTagHeaders(session);
  return verdict;
}

int32_t StageAuth(Session& session) {
  if (IsFilterExempt(session.flags())) return kVerdictContinue;
  // With the tracker, an attempt is judged when the connection closes, whatever came after it.
  if (const host::QuorrelApi* quorrel = host::Quorrel()) {
    // The mark is read again by StageClose, so an attempt is still known there when other commands
    // came after it.
    quorrel->AddFlag(session.record().TransactionId, kFlagAuthAttempt);
    return kVerdictContinue;
  }
  // The check precedes WatchlistAdd below; otherwise the first attempt would find its own entry.
  if (lists::WatchlistCheck(session.client_ip(), true)) {
    const int32_t verdict = RefuseTooManyAuthAttempts(session);
    if (verdict != kVerdictContinue) return verdict;
    return kVerdictContinue;
  }
  if (WatchEntryAllowed(session, Rule::kFailedAuth, "AUTH attempt")) session.WatchlistAdd();
  return kVerdictContinue;
}

// Releases the per-transaction state, then decides whether the session ended too early or on a
// failed AUTH. Either one refuses a client that is already watched, in the AUTH case, or puts it
// on the watch list.
int32_t StageClose(Session& session) {
  const EventRecord& record = session.record();
  const uint32_t flags = session.flags();
  const std::string_view ip = session.client_ip();
  const host::QuorrelApi* quorrel = host::Quorrel();
  bool premature = false;
  uint32_t last = 0;
  bool failed_auth = false;
  // These three releases come before any return and do not depend on flags or tracker, so no kind
  // of close leaves them out.
  lists::EndMessageSubjects(record.TransactionId);
  ForgetSender(record.TransactionId);
  ForgetRuleState(record.TransactionId);
  if (quorrel) {
    last = quorrel->GetLastEvent(record.TransactionId);
    // An AUTH attempt that did not end authenticated, also when other commands followed it.
    failed_auth = (last == kEventAuth ||
                   quorrel->CheckFlag(record.TransactionId, kFlagAuthAttempt) != 0) &&
                  !IsExemptOrAuthenticated(flags);
    // The exemption test matters for a session that ended right after connecting; failed_auth
    // already includes it.
    if ((last == kEventConnect || failed_auth) && !IsExemptOrAuthenticated(flags)) {
      if (failed_auth && HasTrigger(session, kTriggerXbl)) {
        // A blacklisting without a refusal: counted as a drop when it is observed.
        session.Refuse(Rule::kFailedAuth, [&session]() -> int32_t {
          const char* text = "Failed AUTH attempt and Spamhaus XBL hit - host added to blacklist.";
          session.LogEvent(text);
          session.Note(text);
          session.Count(stats::kBlacklistedVorlyn);
          session.BlacklistHost(kTtlDefault);
          return kVerdictDrop;
        });
      } else {
        // Covers a failed AUTH without an XBL hit too; failed_auth tells the two apart below.
        // After an XBL hit premature stays false, so the watch list is not touched.
        premature = true;
      }
    }
    if (last == kEventAuth && IsAuthenticated(flags)) session.Note("AUTH attempt was successful.");
    // The last event and the AUTH mark have to be read before this, since it removes the
    // transaction from the tracker.
    quorrel->RemoveTrans(record.TransactionId);
  } else {
    // Without the tracker an early end is inferred: no message size, no return path, and start and
    // close within the same clock second. The null test must precede the look at the first
    // character.
    premature = record.MessageSize == 0 &&
                (record.ReturnPath == nullptr || record.ReturnPath[0] == '\0') &&
                SecondsSince(record.StartTime) == 0;
  }

  if (!premature) {
    // Cleanup is tied to the ordinary close of a session with a tracker; a premature close goes on
    // to the watch list instead.
    if (quorrel) lists::CleanupIfDue();
    return kVerdictContinue;
  }
  if (failed_auth) {
    // As in StageAuth, an entry left by an earlier session leads to the refusal, and the check has
    // to come before the new entry is added.
    if (lists::WatchlistCheck(ip, true)) {
      const int32_t verdict = RefuseTooManyAuthAttempts(session);
      if (verdict != kVerdictContinue) return verdict;
      return kVerdictContinue;
    }
    if (!WatchEntryAllowed(session, Rule::kFailedAuth, "failed AUTH attempt")) {
      return kVerdictContinue;
    }
    session.Note("Failed AUTH attempt - watchlist updated.");
  } else {
    // A separate rule from failed AUTH, so each kind of entry can be switched off or observed
    // alone. Without the tracker failed_auth stays false, and this is the branch taken.
    if (!WatchEntryAllowed(session, Rule::kPrematureClose, "premature close")) {
      return kVerdictContinue;
    }
    session.Note("Connection was ended prematurely - watchlist updated.");
  }
  session.WatchlistAdd();
  return kVerdictContinue;
}

}  // namespace vorlyn::events
