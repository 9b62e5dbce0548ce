#include "events/dnsbl.h"

namespace vorlyn::events {

int32_t DnsblQuery(std::string_view) { return 0; }
void QueryClientAddress(Session&) {}
bool SenderDomainInDbl(Session&, std::string_view) { return false; }

}  // namespace vorlyn::events
