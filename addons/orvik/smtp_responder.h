// A scripted SMTP server for tests: listens on 127.0.0.1 on a free port and plays a script on
// each connection it accepts (one script for all, or one per connection in order of arrival),
// recording each line it receives. Step 0 is the banner; step n answers the n-th line received. It runs on its own thread and stops when the
// object is destroyed; its accessors lock, so any thread may read them.
#ifndef VORLYN_ADDONS_ORVIK_SMTP_RESPONDER_H_
#define VORLYN_ADDONS_ORVIK_SMTP_RESPONDER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn::orvik::testing {

struct ResponderStep {
  enum class Action { kSend, kClose, kSilent };
  Action action = Action::kSend;
  std::string bytes;  // sent exactly as they stand
};

// A reply: the text with CR LF after it.
ResponderStep Say(const std::string& text);
// Bytes sent as they stand, line end or not.
ResponderStep Raw(const std::string& bytes);
// Closes the connection instead of answering.
ResponderStep Close();
// Never answers again; the connection stays open until the client closes it.
ResponderStep Silent();

class SmtpResponder {
 public:
  explicit SmtpResponder(std::vector<ResponderStep> script);
  // Connection n plays scripts[n]; connections after the last script play the last one.
  explicit SmtpResponder(std::vector<std::vector<ResponderStep>> scripts);
  ~SmtpResponder();
  SmtpResponder(const SmtpResponder&) = delete;
  SmtpResponder& operator=(const SmtpResponder&) = delete;

  uint16_t port() const { return port_; }
  // Every line received, without its line end, in order of arrival.
  std::vector<std::string> received() const;
  int connections() const;

 private:
  struct Impl;
  friend struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::string> received_;
  int connections_ = 0;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
uint16_t UnusedPort();

}  // namespace vorlyn::orvik::testing

#endif  // VORLYN_ADDONS_ORVIK_SMTP_RESPONDER_H_
