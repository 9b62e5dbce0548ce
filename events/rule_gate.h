// What becomes of a rule's refusal (Session::Refuse): given, observed, kept for the first
// RCPT TO (EnforceAt=recipient), or waived for an exception; and the per-connection state
// that needs: the refusal kept, and the transaction's excepted recipients. That state is
// keyed by the transaction id, bounded, and forgotten at the close.
#ifndef VORLYN_EVENTS_RULE_GATE_H_
#define VORLYN_EVENTS_RULE_GATE_H_

#include <cstddef>
#include <cstdint>

#include "events/session.h"

namespace vorlyn::events {

// Most connections with state at once; a refusal that finds no room is given at once.
inline constexpr size_t kRuleStateLimit = 65536;

// At RCPT TO, before the recipient's own rules: an excepted recipient is accepted (true, and
// counted for the transaction). Otherwise a kept refusal is given now (its verdict in
// *verdict, true) unless the client authenticated or the sender is an exception (then it is
// dropped with a note, and false).
bool RecipientGate(Session& session, int32_t* verdict);
// At MAIL FROM: a new transaction starts (a refusal kept from the last MAIL FROM goes).
void StartTransactionRules(Session& session);
// At connect and close.
void ForgetRuleState(uint32_t transaction);
// At connect: a client that an observed rule would have blacklisted is logged and counted.
void ReportShadowListing(Session& session);
// The statistics items of the rules that are observed (after the settings are loaded).
void RegisterRuleStatistics();
// Counts an observed refusal of the rule (its item is added first if a reload made the rule
// observed since the start).
void CountObserved(Session& session, settings::Rule rule);
size_t RuleStateSize();

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_RULE_GATE_H_
