#include "smtpd/channel.h"

#include <asio/buffer.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace vorlyn::smtpd {

SocketChannel::SocketChannel(asio::ip::tcp::socket::native_handle_type fd, bool v6)
    : socket_(io_) {
  asio::error_code ec;
  socket_.assign(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
  // Replies are small and answered at once: waiting to fill a packet only adds latency.
  if (!ec) socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

SocketChannel::~SocketChannel() {
  asio::error_code ec;
  socket_.close(ec);
}

void SocketChannel::Run(std::chrono::steady_clock::duration timeout) {
  io_.restart();
  io_.run_for(timeout);
  if (!io_.stopped()) {
    asio::error_code ec;
    socket_.cancel(ec);
    io_.run();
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
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return Read::kTimeout;
    if (!socket_.is_open()) return Read::kClosed;
    asio::error_code result = asio::error::would_block;
    size_t got = 0;
    socket_.async_read_some(asio::buffer(chunk_), [&](const asio::error_code& ec, size_t n) {
      result = ec;
      got = n;
    });
    Run(left);
    if (result == asio::error::would_block || result == asio::error::operation_aborted) {
      // Either the time-out cancelled the read or Abort() closed the socket.
      return std::chrono::steady_clock::now() >= deadline ? Read::kTimeout : Read::kClosed;
    }
    if (result || got == 0) return Read::kClosed;
    buffer_.Append(std::string_view(chunk_, got));
  }
}

bool SocketChannel::Write(std::string_view data, std::chrono::seconds timeout) {
  if (!socket_.is_open()) return false;
  asio::error_code result = asio::error::would_block;
  asio::async_write(socket_, asio::buffer(data.data(), data.size()),
                    [&](const asio::error_code& ec, size_t) { result = ec; });
  Run(timeout);
  return !result;
}

void SocketChannel::Close() {
  asio::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void SocketChannel::Abort() {
  asio::post(io_, [this] {
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  });
}

}  // namespace vorlyn::smtpd
