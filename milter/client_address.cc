/*
 * Turns the connecting client's socket address into text by its family, taking the macro and then
 * loopback when the family is neither IPv4 nor IPv6.
 */
#include "milter/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <iterator>

#include "support/ip_address.h"

namespace vorlyn::milter {

std::string ClientAddress(const sockaddr* address, const char* macro) {
  if (address && address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return support::FormatIPv4(ntohl(in->sin_addr.s_addr));
  }
  if (address && address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    support::IPv6Bytes bytes;
    std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
    return support::FormatIPv6(bytes);
  }
  if (macro && *macro) return macro;
  return "127.0.0.1";
}

}  // namespace vorlyn::milter
