// An address and port that a server listens on, as its settings give it.
#ifndef VORLYN_HOSTKIT_LISTEN_ADDRESS_H_
#define VORLYN_HOSTKIT_LISTEN_ADDRESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlyn::hostkit {

struct ListenAddress {
  std::string address;  // "127.0.0.1", "::1"
  uint16_t port = 0;    // 0: any free port
};

// "127.0.0.1:2525, [::1]:587" -> the addresses; false when an item is not one.
bool ParseListen(const std::string& text, std::vector<ListenAddress>* out);

// The admin page's AdminListen: one loopback address:port, or "off" (none). False, with
// *problem saying why and no page, for anything else.
bool ParseAdminListen(const std::string& text, std::optional<ListenAddress>* out,
                      std::string* problem);

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_LISTEN_ADDRESS_H_
