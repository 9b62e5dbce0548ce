// The dialog's Save killed at random moments: save_driver clicks Save over and over, alternating
// between two states, and is ended with SIGKILL after a random delay. After each kill
// "daemon.ini" and "smtpspam.sig" must each hold one of the two states whole: never a mix, a
// truncation or an empty file. Temporary files beside them may be left over.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "tests/crash/save_states.h"

extern char** environ;

namespace vorlyn::testing {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// save_driver, running; its first line of output is its working folder.
class Driver {
 public:
  Driver() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char program[] = VORLYN_SAVE_DRIVER;
    char seconds[] = "20";
    char* argv[] = {program, seconds, nullptr};
    if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Driver() {
    Kill();
    if (out_ >= 0) close(out_);
  }

  // The working folder, once the driver has started the plug-in; "" if it did not in time.
  std::string Folder() {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
  }

  // SIGKILL; true when the process was still running then (it died by the signal).
  bool Kill() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(SaveCrashTest, FilesHoldTheOldOrTheNewStateWhenKilledWhileSaving) {
  const SaveState first = MakeState(true);
  const SaveState second = MakeState(false);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Up to 60 ms after the driver is ready: enough for dozens of saves.
  std::uniform_int_distribution<int> delay_us(0, 60000);
  int seen_second_signatures = 0;
  int seen_second_ini = 0;
  int left_over = 0;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    Driver driver;
    const std::string folder = driver.Folder();
    ASSERT_FALSE(folder.empty()) << "the driver did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(driver.Kill()) << "the driver ended before it was killed";

    const std::string signatures = ReadFile(folder + "/smtpspam.sig");
    const std::string ini = ReadFile(folder + "/daemon.ini");
    EXPECT_TRUE(signatures == first.signatures || signatures == second.signatures)
        << "smtpspam.sig, " << signatures.size() << " bytes:\n" << signatures.substr(0, 200);
    EXPECT_TRUE(ini == first.daemon_ini || ini == second.daemon_ini)
        << "daemon.ini, " << ini.size() << " bytes";
    seen_second_signatures += signatures == second.signatures;
    seen_second_ini += ini == second.daemon_ini;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      left_over += entry.path().filename().string().find(".tmp") != std::string::npos;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  // Both states turned up: the kills came at different points of the alternation.
  EXPECT_GT(seen_second_signatures, 0);
  EXPECT_LT(seen_second_signatures, kRounds);
  EXPECT_GT(seen_second_ini, 0);
  EXPECT_LT(seen_second_ini, kRounds);
  std::printf("%d rounds: second state in smtpspam.sig %d times, in daemon.ini %d times; "
              "%d temporary file(s) left by kills inside a save\n",
              kRounds, seen_second_signatures, seen_second_ini, left_over);
}

}  // namespace
}  // namespace vorlyn::testing
