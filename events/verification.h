// Recipient verification: whether an address belongs to this server, asked of the host's
// local-address lookup or, for domains relayed to a primary server, of that server through
// orvik and its cache. No state of its own; any thread may call it.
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
// The text after the first " VRFY " of a greeting line, to its end; empty when there is none.
std::string VrfyArgument(std::string_view line);
// The primary server of the address's domain, from the PRIMARY SERVERS list: the first entry
// that begins with the upper-cased domain (a prefix match).
std::optional<std::string> FindPrimaryServer(std::string_view address);
// The primary server's answer for the address (from orvik's cache or the server); never
// empty: its first character is the verdict character.
std::string QueryPrimaryServer(const host::OrvikApi& orvik, std::string_view address,
                               std::string_view server);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_VERIFICATION_H_
