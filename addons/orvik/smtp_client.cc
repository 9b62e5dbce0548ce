#include "addons/orvik/smtp_client.h"

#include <asio.hpp>
#include <utility>

#include "addons/orvik/smtp_reply.h"

namespace vorlyn::orvik {
namespace {

using Clock = std::chrono::steady_clock;

// Room for two full reply lines: a longer run without a line end is refused unread.
constexpr size_t kMaxBuffered = 2 * kMaxReplyLine;

}  // namespace

struct SmtpClient::Impl {
  explicit Impl(std::chrono::milliseconds t) : timeout(t) {}

  // Runs the operation queued on io until it completes or the deadline passes. On the
  // deadline the socket is closed, which ends the operation with operation_aborted.
  bool RunUntil(Clock::time_point deadline) {
    io.restart();
    io.run_until(deadline);
    if (io.stopped()) return true;
    std::error_code ignored;
    socket.close(ignored);
    // Closing ends the pending operation at once; the bound only guards against an
    // operation that would start another one.
    io.restart();
    io.run_for(std::chrono::seconds(1));
    if (!io.stopped()) io.stop();
    return false;
  }

  // One line with its line end into *line.
  bool ReadLine(Clock::time_point deadline, std::string* line, std::string* error) {
    std::error_code result = asio::error::would_block;
    size_t length = 0;
    asio::async_read_until(socket, asio::dynamic_buffer(buffer, kMaxBuffered), '\n',
                           [&](const std::error_code& ec, size_t n) {
                             result = ec;
                             length = n;
                           });
    if (!RunUntil(deadline)) {
      *error = "no reply within " + std::to_string(timeout.count()) + " ms";
      return false;
    }
    if (result == asio::error::eof) {
      *error = "the server closed the connection";
      return false;
    }
    if (result == asio::error::not_found) {
      *error = "a reply line longer than " + std::to_string(kMaxReplyLine) + " bytes";
      return false;
    }
    if (result) {
      *error = "reading the reply: " + result.message();
      return false;
    }
    line->assign(buffer, 0, length);
    buffer.erase(0, length);
    return true;
  }

  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  std::string buffer;  // received and not yet taken
  std::chrono::milliseconds timeout;
};

SmtpClient::SmtpClient(std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>(timeout)) {}

SmtpClient::~SmtpClient() = default;

bool SmtpClient::Connect(const std::string& host, uint16_t port, std::string* error) {
  asio::ip::tcp::resolver resolver(impl_->io);
  std::error_code ec;
  // Without "address configured": on a machine with only a loopback interface it would
  // refuse even 127.0.0.1. An address family that cannot be used fails at once and the next
  // address is tried.
  const auto endpoints =
      resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
  if (ec || endpoints.empty()) {
    *error = "cannot resolve " + host + ": " + (ec ? ec.message() : "no address");
    return false;
  }
  std::error_code result = asio::error::would_block;
  asio::async_connect(
      impl_->socket, endpoints,
      [&](const std::error_code& e, const asio::ip::tcp::endpoint&) { result = e; });
  if (!impl_->RunUntil(Clock::now() + impl_->timeout)) {
    *error = "no connection to " + host + " port " + std::to_string(port) + " within " +
             std::to_string(impl_->timeout.count()) + " ms";
    return false;
  }
  if (result) {
    *error =
        "cannot connect to " + host + " port " + std::to_string(port) + ": " + result.message();
    return false;
  }
  return true;
}

bool SmtpClient::Send(std::string_view line, std::string* error) {
  std::error_code result = asio::error::would_block;
  asio::async_write(impl_->socket, asio::buffer(line.data(), line.size()),
                    [&](const std::error_code& e, size_t) { result = e; });
  if (!impl_->RunUntil(Clock::now() + impl_->timeout)) {
    *error = "cannot send within " + std::to_string(impl_->timeout.count()) + " ms";
    return false;
  }
  if (result) {
    *error = "sending: " + result.message();
    return false;
  }
  return true;
}

bool SmtpClient::ReadReply(int* code, std::string* error, std::string* text) {
  const Clock::time_point deadline = Clock::now() + impl_->timeout;
  ReplyParser parser;
  std::string line;
  std::string lines;
  for (;;) {
    if (!impl_->ReadLine(deadline, &line, error)) return false;
    const ReplyParser::State state = parser.Feed(line);
    if (text && state != ReplyParser::State::kBad) {
      std::string_view rest = std::string_view(line).substr(line.size() > 4 ? 4 : line.size());
      while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
      if (!lines.empty()) lines += '\n';
      lines += rest;
    }
    switch (state) {
      case ReplyParser::State::kMore:
        continue;
      case ReplyParser::State::kDone:
        *code = parser.code();
        if (text) *text = std::move(lines);
        return true;
      case ReplyParser::State::kBad:
        *error = "a malformed reply";
        return false;
    }
  }
}

std::string LocalHostName() {
  std::error_code ec;
  std::string name = asio::ip::host_name(ec);
  return ec || name.empty() ? std::string("localhost") : name;
}

}  // namespace vorlyn::orvik
