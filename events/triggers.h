// Triggers: the fourteen findings a connection collects on its way through the stages, and the
// tag header lines they give the message. With quorrel present the triggers are bits of the
// transaction's flags; without it they are letters of an "X-SMTP-Check" header line that the
// plug-in adds and reads back. Per-connection state only; the tracker locks its own table.
#ifndef VORLYN_EVENTS_TRIGGERS_H_
#define VORLYN_EVENTS_TRIGGERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "events/session.h"

namespace vorlyn::events {

// Trigger numbers; the letter is kTriggerLetters[i], the mask TriggerMask(i).
enum Trigger : int {
  kTriggerDate = 0,             // D
  kTriggerWhitelisted = 1,      // W
  kTriggerBulk = 2,             // B
  kTriggerGreeting = 3,         // H
  kTriggerMultipleFrom = 4,     // M
  kTriggerIdentical = 5,        // I
  kTriggerSpamSubject = 6,      // Z
  kTriggerReturnPath = 7,       // R
  kTriggerFromDescription = 8,  // F
  kTriggerSbl = 9,              // S
  kTriggerXbl = 10,             // X
  kTriggerPbl = 11,             // P
  kTriggerDbl = 12,             // N
  kTriggerPrimaryRefused = 13,  // A
};
constexpr int kTriggerCount = 14;
inline constexpr char kTriggerLetters[] = "DWBHMIZRFSXPNA";
constexpr uint32_t TriggerMask(int trigger) { return uint32_t{1} << trigger; }
// B, H, M, I, R, F, X, P and N.
constexpr uint32_t kSignificantTriggers = 0x1DBC;
// What the client's address and its greeting earned: H, S, X and P stay for the connection.
// Every other trigger comes from one mail transaction (its sender, recipients and content)
// and goes when the next transaction starts.
constexpr uint32_t kConnectionTriggers = 0x0E08;
constexpr uint32_t kTransactionTriggers = 0x3FFF & ~kConnectionTriggers;

// Both modes: a trigger number outside 0..13 is ignored (AddTrigger) or never set (HasTrigger).
// In tracker mode a TransactionId without a record has no triggers and earns none.
void AddTrigger(Session& session, int trigger);
bool HasTrigger(Session& session, int trigger);

// A new mail transaction starts: the triggers of the one before it go, those of the connection
// (kConnectionTriggers) stay. In tracker mode the record is made afresh with the connection's
// flags; in header mode the check header is written again with the connection's letters, in
// their order (an empty value when it has none).
void DropTransactionTriggers(Session& session);

// The value of the first added header line whose text holds name (case-insensitive); nullopt
// when none is found in the first 1024 bytes of the added lines.
std::optional<std::string> FindAddedHeader(Session& session, std::string_view name);
// Adds text + CR LF, at most 127 bytes: the text is cut to 125 so that the line end stays, and
// CR, LF and NUL inside it become blanks.
void AddHeaderLine(Session& session, std::string_view text, int32_t flag);
// At most one blocklist line (XBL, DBL, PBL in that order), then the identical-address line.
void WriteTagHeaders(Session& session, uint32_t mask, int32_t flag);
// The end-of-message step: the tag lines of the triggers set, and in header mode the
// "X-SMTP-Check: Complete" line.
void FinishTagHeaders(Session& session);
// No significant trigger so far, and not the ESMTP/bad-recipient case without a block line.
bool CleanSoFar(Session& session);

// The names of the host flags that are set, for module 20 only; at most 255 characters.
std::string FlagNames(int32_t module, uint32_t host_flags);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_TRIGGERS_H_
