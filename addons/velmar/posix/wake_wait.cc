/*
 * Lets another thread end a poll early through an eventfd, which Signal writes, Drain resets and
 * WaitFor polls beside an optional socket.
 */
#include "addons/velmar/wake_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vorlyn::velmar {

Wake::Wake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wake::~Wake() {
  if (fd_ >= 0) close(fd_);
}

void Wake::Signal() {
  const uint64_t one = 1;
  // A full counter already wakes the thread: nothing to retry.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void Wake::Drain() {
  uint64_t value = 0;
  // The descriptor is nonblocking, so draining with no signal pending returns at once; one read
  // clears several signals together.
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

WaitResult WaitFor(int socket, const Wake& wake, int timeout_ms) {
  pollfd fds[2] = {{wake.fd(), POLLIN, 0}, {socket, POLLIN, 0}};
  const nfds_t n = socket >= 0 ? 2 : 1;
  WaitResult result;
  int ready = poll(fds, n, timeout_ms);
  if (ready < 0 && errno == EINTR) return result;
  if (ready <= 0) return result;
  result.woken = (fds[0].revents & POLLIN) != 0;
  // Counts errors and hang-ups too, so that the following read reports the lost link.
  result.socket_ready = n == 2 && fds[1].revents != 0;
  return result;
}

}  // namespace vorlyn::velmar
