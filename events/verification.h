// Recipient verification: whether an address belongs to this server, asked of the host's
// local-address lookup or, for domains relayed to a primary server, of that server through
// orvik and its cache. No state of its own; any thread may call it.
#ifndef VORLYN_EVENTS_VERIFICATION_H_
#define VORLYN_EVENTS_VERIFICATION_H_

#include <optional>
#include <string>
#include <string_view>

#include "events/session.h"

namespace vorlyn::events {

enum VerifyMode : int {
  kVerifyKnownLocal = 0,   // true: the host knows the address as local
  kVerifyLocalSender = 1,  // true: the host does not call it non-local
  kVerifyRecipient = 3,    // true: not refused by the primary server nor as a missing user
};

bool VerifyAddress(Session& session, std::string_view address, int mode);
// The text after the first " VRFY " of a greeting line, to its end; empty when there is none.
std::string VrfyArgument(std::string_view line);
// The primary server of the address's domain, from the PRIMARY SERVERS list.
std::optional<std::string> FindPrimaryServer(std::string_view address);
// The primary server's answer for the address (from orvik's cache or the server); never
// empty: its first character is the verdict character.
std::string QueryPrimaryServer(std::string_view address, std::string_view server);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_VERIFICATION_H_
