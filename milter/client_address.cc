#include "milter/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace vorlyn::milter {
namespace {

// Dotted-quad text of four address bytes in network order, without inet_ntop's trip through
// the library's printf (a tenth of a connect's own cost).
std::string DottedQuad(const uint8_t* bytes) {
  std::string out;
  out.reserve(15);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    const unsigned value = bytes[i];
    if (value >= 100) out.push_back(static_cast<char>('0' + value / 100));
    if (value >= 10) out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
  }
  return out;
}

}  // namespace

std::string ClientAddress(const sockaddr* address, const char* macro) {
  if (address && address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return DottedQuad(reinterpret_cast<const uint8_t*>(&in->sin_addr.s_addr));
  }
  if (address && address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return DottedQuad(&in6->sin6_addr.s6_addr[12]);
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return text;
  }
  if (macro && *macro) return macro;
  return "127.0.0.1";
}

}  // namespace vorlyn::milter
