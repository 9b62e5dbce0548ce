#include "smtpd/channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace vorlyn::smtpd {

SocketChannel::SocketChannel(int fd) : fd_(fd) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // Replies are small and answered at once: waiting to fill a packet only adds latency.
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

SocketChannel::~SocketChannel() { Close(); }

SocketChannel::Wait SocketChannel::WaitFor(short events,
                                           std::chrono::steady_clock::time_point deadline) {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fd_ < 0 || aborted_) return Wait::kGone;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::kTimeout;
    // Long waits are cut into slices so that a value over int's range never reaches poll().
    pollfd p{fd_, events, 0};
    const int ms = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
    const int n = poll(&p, 1, ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::kGone;
    }
    if (n == 0) continue;  // the loop sees the deadline
    if (p.revents & POLLNVAL) return Wait::kGone;
    return Wait::kReady;  // readiness, an error or a hang-up: the next call tells which
  }
}

Channel::Read SocketChannel::ReadLine(size_t max_length, std::chrono::seconds timeout,
                                      std::string* line) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    switch (buffer_.Next(max_length, line)) {
      case LineBuffer::Status::kLine:
        return Read::kLine;
      case LineBuffer::Status::kBareLineFeed:
        return Read::kBareLineFeed;
      case LineBuffer::Status::kTooLong:
        return Read::kTooLong;
      case LineBuffer::Status::kNeedMore:
        break;
    }
    switch (WaitFor(POLLIN, deadline)) {
      case Wait::kTimeout:
        return Read::kTimeout;
      case Wait::kGone:
        return Read::kClosed;
      case Wait::kReady:
        break;
    }
    const ssize_t got = recv(fd_, chunk_, sizeof chunk_, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got <= 0) return Read::kClosed;
    buffer_.Append(std::string_view(chunk_, static_cast<size_t>(got)));
  }
}

bool SocketChannel::Write(std::string_view data, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!data.empty()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (fd_ < 0 || aborted_) return false;
    }
    const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (WaitFor(POLLOUT, deadline) != Wait::kReady) return false;
  }
  return true;
}

void SocketChannel::Pause(std::chrono::milliseconds delay) {
  // No events asked for: poll() wakes early only on a hang-up, which Abort() makes.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  if (WaitFor(0, deadline) != Wait::kReady) return;  // waited out, or aborted
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (aborted_) return;
  }
  // The client hung up: the session finds out at its next read, after the whole delay.
  std::this_thread::sleep_until(deadline);
}

void SocketChannel::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return;
  shutdown(fd_, SHUT_RDWR);
  close(fd_);
  fd_ = -1;
}

void SocketChannel::Abort() {
  std::lock_guard<std::mutex> lock(mu_);
  aborted_ = true;
  // Wakes a poll() under way on the session thread; the descriptor stays that thread's to close.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

}  // namespace vorlyn::smtpd
