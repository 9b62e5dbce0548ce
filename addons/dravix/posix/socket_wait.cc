#include "addons/dravix/socket_wait.h"

#include <poll.h>

#include <cerrno>
#include <cstddef>

namespace vorlyn::dravix {

bool WaitForSockets(std::vector<WatchedSocket>& sockets, int timeout_ms) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size());
  for (const WatchedSocket& s : sockets) {
    short events = 0;
    if (s.want_read) events |= POLLIN;
    if (s.want_write) events |= POLLOUT;
    fds.push_back(pollfd{static_cast<int>(s.socket), events, 0});
  }
  int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms < 0 ? 0 : timeout_ms);
  if (ready < 0) return errno == EINTR;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    // An error or hang-up is reported as readable, so that the resolver reads it and learns.
    sockets[i].readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    sockets[i].writable = (fds[i].revents & POLLOUT) != 0;
  }
  return true;
}

bool StartSockets() { return true; }
void StopSockets() {}

}  // namespace vorlyn::dravix
