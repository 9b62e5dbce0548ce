// The line-level connection an SMTP session talks over: reading lines with a limit and a
// time-out, writing replies with a time-out. SocketChannel is the real one, over an Asio TCP
// socket on the session's own io_context; tests use a scripted one. A channel is used by its
// session's thread only, except Abort(), which any thread may call.
#ifndef VORLYN_SMTPD_CHANNEL_H_
#define VORLYN_SMTPD_CHANNEL_H_

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "smtpd/line_buffer.h"

namespace vorlyn::smtpd {

class Channel {
 public:
  enum class Read { kLine, kBareLineFeed, kTooLong, kTimeout, kClosed };

  virtual ~Channel() = default;
  // The next line without its line end, at most max_length bytes with it.
  virtual Read ReadLine(size_t max_length, std::chrono::seconds timeout, std::string* line) = 0;
  // False when the data could not be written in time or the connection is gone.
  virtual bool Write(std::string_view data, std::chrono::seconds timeout) = 0;
  // Ends the connection now. Session thread only.
  virtual void Close() = 0;
  // Ends the connection; a read or write under way or to come fails. Thread-safe.
  virtual void Abort() = 0;
};

class SocketChannel : public Channel {
 public:
  // Takes over the connected socket's descriptor onto a new io_context of its own.
  explicit SocketChannel(asio::ip::tcp::socket::native_handle_type fd, bool v6);
  ~SocketChannel() override;

  Read ReadLine(size_t max_length, std::chrono::seconds timeout, std::string* line) override;
  bool Write(std::string_view data, std::chrono::seconds timeout) override;
  void Close() override;
  void Abort() override;

 private:
  // Runs the io_context until the pending operation ends or the time-out passes (then the
  // operation is cancelled and fails; the connection stays open for a last reply).
  void Run(std::chrono::steady_clock::duration timeout);

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  LineBuffer buffer_;
  char chunk_[4096];
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_CHANNEL_H_
