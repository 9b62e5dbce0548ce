/*
 * Plays the scripts over asio on one background thread. The constructor binds the port, queues the
 * first accept and only then starts the thread. Each accepted socket becomes a Connection that
 * alternates between sending a step and reading a line, until its script ends, a step closes it or
 * the socket fails. Pending handlers keep a Connection alive through a shared pointer, so a path
 * that queues nothing more closes the socket.
 */
#include "addons/orvik/smtp_responder.h"

#include <algorithm>
#include <asio.hpp>
#include <utility>

namespace vorlyn::orvik::testing {

ResponderStep Say(const std::string& text) { return {ResponderStep::Action::kSend, text + "\r\n"}; }
ResponderStep Raw(const std::string& bytes) { return {ResponderStep::Action::kSend, bytes}; }
ResponderStep Close() { return {ResponderStep::Action::kClose, ""}; }
ResponderStep Silent() { return {ResponderStep::Action::kSilent, ""}; }

// Everything runs on the responder's one thread, so the connections need no lock of their
// own; only what they record goes through the owner's mutex.
struct SmtpResponder::Impl {
  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(Impl& impl, asio::ip::tcp::socket s, const std::vector<ResponderStep>& steps)
        : owner(impl), socket(std::move(s)), script(steps) {}

    void Play() {
      if (step >= script.size()) return;  // the script is over: close
      const ResponderStep& now = script[step];
      switch (now.action) {
        case ResponderStep::Action::kClose:
          return;
        case ResponderStep::Action::kSilent:
          silent = true;
          return Read();
        case ResponderStep::Action::kSend:
          // asio reads the bytes from the script while the write is under way, so they must stay
          // put until it completes; scripts is const and is destroyed after io.
          asio::async_write(socket, asio::buffer(now.bytes),
                            [self = shared_from_this()](const std::error_code& ec, size_t) {
                              if (!ec) self->Read();
                            });
          return;
      }
    }

    void Read() {
      asio::async_read_until(socket, asio::dynamic_buffer(buffer), '\n',
                             [self = shared_from_this()](const std::error_code& ec, size_t n) {
                               if (ec) return;
                               self->Received(n);
                             });
    }

    void Received(size_t n) {
      std::string line = buffer.substr(0, n);
      // Bytes past the line end stay for the next read. If "A\r\nB\r\n" arrives at once, n is 3
      // and "B\r\n" is the next line, found without new data.
      buffer.erase(0, n);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      {
        std::lock_guard<std::mutex> lock(owner.responder.mu_);
        owner.responder.received_.push_back(std::move(line));
      }
      // step stays on the silent step, so nothing more is sent, but lines are still recorded and
      // the read notices when the client closes.
      if (silent) return Read();
      ++step;
      Play();
    }

    Impl& owner;
    asio::ip::tcp::socket socket;
    const std::vector<ResponderStep>& script;
    std::string buffer;
    size_t step = 0;
    bool silent = false;
  };

  Impl(SmtpResponder& r, std::vector<std::vector<ResponderStep>> s)
      : responder(r),
        scripts(std::move(s)),
        acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  void Accept() {
    acceptor.async_accept([this](const std::error_code& ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      size_t n = 0;
      {
        std::lock_guard<std::mutex> lock(responder.mu_);
        n = static_cast<size_t>(responder.connections_++);
      }
      // With two scripts, connections 0, 1, 2 and 3 play scripts 0, 1, 1 and 1. The subtraction
      // needs a non-empty list.
      const std::vector<ResponderStep>& script = scripts[std::min(n, scripts.size() - 1)];
      std::make_shared<Connection>(*this, std::move(socket), script)->Play();
      Accept();
    });
  }

  SmtpResponder& responder;
  const std::vector<std::vector<ResponderStep>> scripts;  // never empty
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor;
};

SmtpResponder::SmtpResponder(std::vector<ResponderStep> script)
    : SmtpResponder(std::vector<std::vector<ResponderStep>>{std::move(script)}) {}

SmtpResponder::SmtpResponder(std::vector<std::vector<ResponderStep>> scripts) {
  // One empty script keeps size() - 1 in Accept from wrapping round; a connection playing it is
  // closed without a banner.
  if (scripts.empty()) scripts.emplace_back();
  impl_ = std::make_unique<Impl>(*this, std::move(scripts));
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  thread_ = std::thread([this] { impl_->io.run(); });
}

SmtpResponder::~SmtpResponder() {
  // Stopping ends run() without waiting for open connections. The join must come before the
  // members go, since handlers use mu_ and received_.
  impl_->io.stop();
  thread_.join();
}

std::vector<std::string> SmtpResponder::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

int SmtpResponder::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

uint16_t UnusedPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace vorlyn::orvik::testing
