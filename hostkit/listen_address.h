// An address and port that a server listens on, as its settings give it.
#ifndef VORLYN_HOSTKIT_LISTEN_ADDRESS_H_
#define VORLYN_HOSTKIT_LISTEN_ADDRESS_H_

#include <cstdint>
#include <string>

namespace vorlyn::hostkit {

struct ListenAddress {
  std::string address;  // "127.0.0.1", "::1"
  uint16_t port = 0;    // 0: any free port
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_LISTEN_ADDRESS_H_
