// Waits for sockets to become readable or writable: the one operating-system call of the
// resolver's event loop, kept apart so that a port supplies only this file (posix/ here).
// Works only on its arguments; safe from any thread.
#ifndef VORLYN_ADDONS_DRAVIX_SOCKET_WAIT_H_
#define VORLYN_ADDONS_DRAVIX_SOCKET_WAIT_H_

#include <cstdint>
#include <vector>

namespace vorlyn::dravix {

struct WatchedSocket {
  intptr_t socket;
  bool want_read;
  bool want_write;
  bool readable = false;  // set by WaitForSockets
  bool writable = false;
};

// Blocks until a socket is ready or timeout_ms passes (0: just looks) and marks the ready ones.
// False when the wait itself failed.
bool WaitForSockets(std::vector<WatchedSocket>& sockets, int timeout_ms);

// Readies the system's socket layer for this library, and releases it again: Windows counts
// each start (WSAStartup), which the resolver library leaves to its user; nothing elsewhere.
// StartSockets is false when the layer cannot start; each true one is paired with StopSockets.
bool StartSockets();
void StopSockets();

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_SOCKET_WAIT_H_
