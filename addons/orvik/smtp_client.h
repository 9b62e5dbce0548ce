// One client connection to an SMTP server, with a deadline on every step: the connection,
// each command written and each reply read. Blocking for the caller; inside, each step runs
// on the connection's own event loop until it completes or the time-out passes, and then the
// socket is closed. One thread at a time per SmtpClient; separate clients share nothing.
#ifndef VORLYN_ADDONS_ORVIK_SMTP_CLIENT_H_
#define VORLYN_ADDONS_ORVIK_SMTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlyn::orvik {

class SmtpClient {
 public:
  explicit SmtpClient(std::chrono::milliseconds timeout);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // Resolves host (a name or an address literal) and tries its addresses in the order the
  // resolver gives them until one accepts, all within one time-out. The name lookup itself
  // runs under the resolver's own time limits.
  bool Connect(const std::string& host, uint16_t port, std::string* error);
  // Writes one command line; line carries its CR LF.
  bool Send(std::string_view line, std::string* error);
  // Reads one whole reply (every line of a multi-line reply) within one time-out and gives
  // its code, and when text is given, the text of its lines after the code, joined by LF
  // (at most 100 lines of 512 bytes, as the reply parser allows). A closed
  // connection, a time-out or a malformed reply is a failure.
  bool ReadReply(int* code, std::string* error, std::string* text = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The machine's host name, or "localhost" when it cannot be had.
std::string LocalHostName();

}  // namespace vorlyn::orvik

#endif  // VORLYN_ADDONS_ORVIK_SMTP_CLIENT_H_
