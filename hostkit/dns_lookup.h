// The administrator's look-up (--lookup ADDRESS [--sender DOMAIN] [--helo NAME] of both
// hosts): in the working folder, loads dravix and prints, for its settings, the [DNSBL] zones'
// answers and triggers, every list's answer records and what counted, the scores and what
// the plug-in would do at the greeting and at MAIL FROM. Reads and asks only; writes nothing
// but the report.
#ifndef VORLYN_HOSTKIT_DNS_LOOKUP_H_
#define VORLYN_HOSTKIT_DNS_LOOKUP_H_

#include <ostream>
#include <string>

namespace vorlyn::hostkit {

struct LookupRequest {
  std::string address;
  std::string sender;  // a domain or an address; the part after '@' is asked
  std::string helo;
};

// Exit status: 0 done, 1 when dravix cannot be loaded or the working folder entered.
int RunDnsLookup(const std::string& workdir, const LookupRequest& request, std::ostream& out,
                 std::ostream& err);

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_DNS_LOOKUP_H_
