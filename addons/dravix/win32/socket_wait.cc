#include "addons/dravix/socket_wait.h"

#include <winsock2.h>

#include <cstddef>

namespace vorlyn::dravix {

bool WaitForSockets(std::vector<WatchedSocket>& sockets, int timeout_ms) {
  // select() rather than WSAPoll, which misses a failed TCP connect on older Windows. Each set
  // is sized for the sockets given, as a Windows fd_set is a count and an array (no FD_SETSIZE
  // limit then).
  const std::size_t count = sockets.size();
  const std::size_t set_size = sizeof(fd_set) + count * sizeof(SOCKET);
  std::vector<unsigned char> read_storage(set_size), write_storage(set_size),
      error_storage(set_size);
  auto* reads = reinterpret_cast<fd_set*>(read_storage.data());
  auto* writes = reinterpret_cast<fd_set*>(write_storage.data());
  auto* errors = reinterpret_cast<fd_set*>(error_storage.data());
  reads->fd_count = writes->fd_count = errors->fd_count = 0;
  for (const WatchedSocket& s : sockets) {
    const auto socket = static_cast<SOCKET>(s.socket);
    if (s.want_read) reads->fd_array[reads->fd_count++] = socket;
    if (s.want_write) writes->fd_array[writes->fd_count++] = socket;
    errors->fd_array[errors->fd_count++] = socket;
  }
  if (count == 0) {
    // select() with no sockets fails at once on Windows: wait out the time instead.
    Sleep(static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms));
    return true;
  }
  const int wait_ms = timeout_ms < 0 ? 0 : timeout_ms;
  timeval timeout{wait_ms / 1000, wait_ms % 1000 * 1000};
  const int ready = select(0, reads, writes, errors, &timeout);
  if (ready == SOCKET_ERROR) return false;
  for (WatchedSocket& s : sockets) {
    const auto socket = static_cast<SOCKET>(s.socket);
    // An error is reported as readable, so that the resolver reads it and learns.
    s.readable = FD_ISSET(socket, reads) || FD_ISSET(socket, errors);
    s.writable = FD_ISSET(socket, writes) != 0;
  }
  return true;
}

bool StartSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopSockets() { WSACleanup(); }

}  // namespace vorlyn::dravix
