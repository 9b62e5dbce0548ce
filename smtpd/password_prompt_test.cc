/*
 * Runs ReadPassword on real descriptors: a pseudo-terminal for the two prompts and a pipe for
 * scripted input. In the terminal test the prompt runs on a second thread while the test plays the
 * user on the master side, reading the screen before it types. Both tests compare either the
 * password or the error text with want, depending on ok.
 */
#include "smtpd/password_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace vorlyn::smtpd {
namespace {

// A pseudo-terminal: what is typed goes to the master, the prompt reads the slave.
class Terminal {
 public:
  // A failed step leaves slave_ at -1, which ok() reports. O_NOCTTY keeps the terminal from
  // becoming the test process's controlling one.
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  void Type(const std::string& text) const {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // What the terminal showed until it showed want (or for at most two seconds).
  std::string ScreenUntil(const std::string& want) const {
    std::string shown;
    char buffer[256];
    pollfd p{master_, POLLIN, 0};
    // 40 rounds of at most 50 ms make the two seconds. A round that reads something counts as
    // well.
    for (int waits = 0; shown.find(want) == std::string::npos && waits < 40; ++waits) {
      if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<size_t>(n));
    }
    return shown;
  }
  // Asks the terminal itself, so it sees what the prompt's tcsetattr calls left behind.
  bool EchoOn() const {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(PasswordPromptTest, TerminalAsksTwiceWithoutEcho) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    bool ok;
    const char* want;  // the password, or the error
  } cases[] = {
      {"the same twice", "s3cret pass\n", "s3cret pass\n", true, "s3cret pass"},
      {"two different", "s3cret\n", "secret\n", false, "the two passwords differ"},
      {"empty", "\n", "\n", false, "an empty password"},
  };
  for (const Case& c : cases) {
    Terminal terminal;
    ASSERT_TRUE(terminal.ok());
    ASSERT_TRUE(terminal.EchoOn()) << c.name;
    std::string password;
    std::string error;
    bool ok = false;
    // Typed as a person would: each line once its prompt shows.
    std::thread reader([&] { ok = ReadPassword(terminal.slave(), &password, &error); });
    // ReadPassword turns the echo off before it writes this prompt, so once the prompt shows,
    // typing is no longer echoed.
    std::string screen = terminal.ScreenUntil("Password: ");
    terminal.Type(c.first);
    screen += terminal.ScreenUntil("Again: ");
    terminal.Type(c.second);
    // Joined before ok, password and error are read, since the other thread writes them without a
    // lock.
    reader.join();
    screen += terminal.ScreenUntil("\n");
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(c.ok ? password : error, c.want) << c.name;
    EXPECT_NE(screen.find("Password: "), std::string::npos) << c.name << ": " << screen;
    EXPECT_NE(screen.find("Again: "), std::string::npos) << c.name << ": " << screen;
    EXPECT_EQ(screen.find("ecret"), std::string::npos) << c.name << ": echoed: " << screen;
    EXPECT_TRUE(terminal.EchoOn()) << c.name << ": echo left off";
  }
}

TEST(PasswordPromptTest, PipeGivesItsFirstLine) {
  struct Case {
    const char* input;
    bool ok;
    const char* want;
  } cases[] = {{"secret\r\nrest\n", true, "secret"},
               {"secret\n", true, "secret"},
               {"no line end", true, "no line end"},
               {"", false, "no password on standard input"}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string input = c.input;
    // The short input fits in the pipe's buffer, so this does not block without a reader. The
    // write end is closed before the read; otherwise "no line end" and the empty input would wait
    // for more instead of meeting the end.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    std::string password;
    std::string error;
    EXPECT_EQ(ReadPassword(fds[0], &password, &error), c.ok) << c.input;
    EXPECT_EQ(c.ok ? password : error, c.want) << c.input;
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace vorlyn::smtpd
