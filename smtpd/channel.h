// The line-level connection an SMTP session talks over: reading lines with a limit and a
// time-out, writing replies with a time-out. SocketChannel is the real one: a non-blocking
// socket waited on with poll(), so a session costs its one descriptor and nothing else; tests
// use a scripted one. A channel is used by its session's thread only, except Abort(), which
// any thread may call.
#ifndef VORLYN_SMTPD_CHANNEL_H_
#define VORLYN_SMTPD_CHANNEL_H_

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
  // Waits, ending early when the connection is aborted.
  virtual void Pause(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }
  // Ends the connection now. Session thread only.
  virtual void Close() = 0;
  // Ends the connection; a read or write under way or to come fails. Thread-safe.
  virtual void Abort() = 0;
};

class SocketChannel : public Channel {
 public:
  // Takes over the connected socket's descriptor.
  explicit SocketChannel(int fd);
  ~SocketChannel() override;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  Read ReadLine(size_t max_length, std::chrono::seconds timeout, std::string* line) override;
  bool Write(std::string_view data, std::chrono::seconds timeout) override;
  void Pause(std::chrono::milliseconds delay) override;
  void Close() override;
  void Abort() override;

 private:
  enum class Wait { kReady, kTimeout, kGone };
  // Waits until the socket is readable (or writable) or the deadline passes.
  Wait WaitFor(short events, std::chrono::steady_clock::time_point deadline);

  // The descriptor is written only by Close() on the session thread; the lock keeps Abort()
  // from shutting down a number that Close() has already given back.
  std::mutex mu_;
  int fd_;  // Guarded by mu_ for writing and for use by other threads.
  bool aborted_ = false;  // Guarded by mu_.
  LineBuffer buffer_;
  char chunk_[4096];
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_CHANNEL_H_
