// Recipient verification: whether an address belongs to this server, asked of the host's
// local-address lookup or, for domains relayed to a primary server, of that server through
// orvik and its cache. Its state: the sender's answer per transaction (sender_verdicts.h) and
// the callouts per client network (callout_limit.h), both internally locked; any thread may
// call it.
#ifndef VORLYN_EVENTS_VERIFICATION_H_
#define VORLYN_EVENTS_VERIFICATION_H_

#include <optional>
#include <string>
#include <string_view>

#include "events/session.h"
#include "plugin/addons.h"

namespace vorlyn::events {

enum VerifyMode : int {
  kVerifyKnownLocal = 0,   // true: the host knows the address as local
  kVerifyLocalSender = 1,  // true: the host does not call it non-local
  kVerifyRecipient = 3,    // true: not refused by the primary server nor as a missing user
};

// In mode 3, with orvik bound and a primary server for the address's domain, that server
// decides (and a refusal with verdict character 3 or 8 earns trigger A); otherwise the host's
// local-address lookup does. Any mode other than 0, 1 and 3 gives false.
bool VerifyAddress(Session& session, std::string_view address, int mode);
// The transaction's sender in mode 3: asked of its primary server (as VerifyAddress asks) at
// most once per transaction; later calls with the same sender on the connection give the same
// answer (and trigger) without asking or logging again, until ForgetSender.
bool VerifySender(Session& session, std::string_view address);
// A new transaction on the connection, or its close: the sender's answer is forgotten.
void ForgetSender(uint32_t connection);
// The text after the first " VRFY " of a greeting line, to its end; empty when there is none.
std::string VrfyArgument(std::string_view line);
// The primary server of the address's domain, from the PRIMARY SERVERS list: the first entry
// whose domain (the text before its first blank) is the upper-cased domain, whole. A
// subdomain is not its parent domain: each relayed domain has its own entry.
std::optional<std::string> FindPrimaryServer(std::string_view address);
// The primary server's answer for the address (from orvik's cache or the server); never
// empty: its first character is the verdict character. A callout that the client's network
// may not make now (CalloutsPerMinute) is not made: the answer is "1", acceptable.
std::string QueryPrimaryServer(const host::OrvikApi& orvik, std::string_view address,
                               std::string_view server, std::string_view client_ip);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_VERIFICATION_H_
