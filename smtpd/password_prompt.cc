/*
 * Reads single lines straight from a descriptor and builds the password input on that.
 * ReadPassword takes one line when the input is no terminal; on a terminal it keeps a NoEcho
 * object alive across both prompts, reads twice and compares. The object's destructor restores the
 * echo on each way out, and a typed password that is refused is overwritten before the call
 * returns.
 */
#include "smtpd/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace vorlyn::smtpd {
namespace {

// One line from fd, without its line end; false at the end of the input before any character.
bool ReadLine(int fd, std::string* line) {
  line->clear();
  char c = 0;
  for (;;) {
    // One byte per read, so that nothing after the line end is taken from fd: what follows stays
    // there for the next call.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (line->empty()) return false;
      break;  // a last line without its line end
    }
    if (c == '\n') break;
    line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

void Say(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Echo off for the life of the object, the terminal's settings back after.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off, ECHONL still shows the typed line end, so the next prompt starts on a new
    // line.
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~NoEcho() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

void Wipe(std::string* text) {
  for (char& c : *text) c = '\0';
  text->clear();
}

}  // namespace

bool ReadPassword(int in, std::string* password, std::string* error) {
  if (!::isatty(in)) {
    if (ReadLine(in, password)) return true;
    *error = "no password on standard input";
    return false;
  }
  NoEcho quiet(in);
  if (!quiet.active()) {
    *error = "cannot turn off the terminal's echo";
    return false;
  }
  std::string again;
  Say(in, "Password: ");
  const bool first = ReadLine(in, password);
  Say(in, "Again: ");
  // When the first line never came, the second is not waited for.
  const bool second = first && ReadLine(in, &again);
  if (!second) {
    *error = "no password typed";
  } else if (password->empty()) {
    *error = "an empty password";
  } else if (*password != again) {
    *error = "the two passwords differ";
  }
  const bool ok = second && !password->empty() && *password == again;
  Wipe(&again);
  if (!ok) Wipe(password);
  return ok;
}

}  // namespace vorlyn::smtpd
