// The client's address as the plug-in sees it, from the socket address the mail server gives
// the milter at connect.
#ifndef VORLYN_MILTER_CLIENT_ADDRESS_H_
#define VORLYN_MILTER_CLIENT_ADDRESS_H_

#include <sys/socket.h>

#include <string>

namespace vorlyn::milter {

// Dotted-quad text for IPv4 and for IPv4-mapped IPv6 addresses, the canonical RFC 5952 text
// for other IPv6 addresses (as vorlyn-smtpd gives them to the plug-in); the {client_addr}
// macro when there is no network address, and 127.0.0.1 when that is empty too (a local
// submission counts as this machine).
std::string ClientAddress(const sockaddr* address, const char* macro);

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_CLIENT_ADDRESS_H_
