// DNS blocklist queries through dravix: the client address once per session, the sender's
// domain once per MAIL FROM. The answers' cache is dravix's; this module reports its size and
// hit rate to the statistics. Any thread may call it.
#ifndef VORLYN_EVENTS_DNSBL_H_
#define VORLYN_EVENTS_DNSBL_H_

#include <cstdint>
#include <string_view>

#include "events/session.h"

namespace vorlyn::events {

// The blocklist's result code for an IPv4 address or a domain name (cut to 255 characters).
int32_t DnsblQuery(std::string_view name);
// The client-address query of the session start: trigger S, X or P by the code. Nothing
// without dravix or for a private or reserved address.
void QueryClientAddress(Session& session);
// Whether the MAIL FROM command line's domain is listed in the DBL (trigger N). Only asked
// for a sender the host calls non-local.
bool SenderDomainInDbl(Session& session, std::string_view command_line);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_DNSBL_H_
