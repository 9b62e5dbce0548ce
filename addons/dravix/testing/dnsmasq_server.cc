/*
 * Runs a dnsmasq process for tests. The constructor writes the config into a new temporary folder
 * and calls StartOnce until a server answers the probe name or the attempts run out. pid_ is set
 * only after that answer, so it tells ok() and Stop() whether there is a running server. The
 * destructor stops the process before it removes the folder with its config and log.
 */
#include "addons/dravix/testing/dnsmasq_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "addons/dravix/testing/dns_wire.h"

extern char** environ;

namespace vorlyn::dravix::testing {
namespace {

constexpr const char* kProbeName = "probe.dnsmasq.test";
// Each attempt looks for a new port, since the one found may be taken before dnsmasq binds it.
constexpr int kStartAttempts = 4;
constexpr auto kStartTimeout = std::chrono::seconds(5);

std::string FindDnsmasq() {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/usr/local/sbin"}) {
    const std::string path = std::string(dir) + "/dnsmasq";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A file that can't be opened gives an empty string, so error messages can use this without a
// check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

DnsmasqServer::DnsmasqServer(const std::vector<std::string>& config_lines) {
  std::string templ = (std::filesystem::temp_directory_path() / "dravix-dnsmasq-XXXXXX").string();
  // mkdtemp replaces the X characters in place, hence the writable string. folder_ is set only on
  // success, so the destructor never removes a folder that wasn't made here.
  if (!mkdtemp(templ.data())) {
    error_ = "cannot make a temporary folder";
    return;
  }
  folder_ = templ;
  const std::string config_file = folder_ + "/dnsmasq.conf";
  {
    // The inner block closes the file, and so flushes it, before dnsmasq reads it.
    std::ofstream out(config_file);
    out << "host-record=" << kProbeName << ",127.0.0.1\n";
    for (const std::string& line : config_lines) out << line << "\n";
  }
  for (int attempt = 0; attempt < kStartAttempts && !ok(); ++attempt) StartOnce(config_file);
}

DnsmasqServer::~DnsmasqServer() {
  Stop();
  if (!folder_.empty()) {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool DnsmasqServer::StartOnce(const std::string& config_file) {
  const std::string binary = FindDnsmasq();
  if (binary.empty()) {
    error_ = "dnsmasq is not installed (Debian package dnsmasq-base; see scripts/deps.sh)";
    return false;
  }
  port_ = FindFreePort();
  if (port_ == 0) {
    error_ = "no free port on 127.0.0.1";
    return false;
  }
  const std::string log_file = folder_ + "/dnsmasq.log";
  std::vector<std::string> args = {
      binary,
      "--keep-in-foreground",
      "--port=" + std::to_string(port_),
      "--listen-address=127.0.0.1",
      "--bind-interfaces",
      "--no-resolv",
      "--no-hosts",
      "--no-poll",
      "--pid-file=",
      "--conf-file=" + config_file,
      "--log-facility=" + log_file,
      "--local-ttl=300",
      "--cache-size=0",
  };
  // Started by root, dnsmasq would switch to an unprivileged user, but mkdtemp opens its folder to
  // the owner alone.
  if (geteuid() == 0) {
    args.push_back("--user=root");
    args.push_back("--group=root");
  }
  // argv points into the strings of args, so args must stay unchanged until the spawn. The null
  // pointer marks the end of the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is opened first and then copied to standard error, so both reach the log.
  // Appending keeps the text of earlier attempts.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = "cannot start " + binary;
    return false;
  }

  // Ready once the probe name is answered; a process that ends instead lost its port.
  UdpDnsClient client(port_);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  uint16_t id = 1;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A match means the process has ended and has been reaped, so there is nothing left to kill.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "dnsmasq ended at start: " + ReadFile(log_file);
      return false;
    }
    std::vector<uint8_t> reply;
    // Each probe has its own id, so a late reply to an earlier one isn't taken for this one.
    if (client.Exchange(BuildDnsQuery(id++, kProbeName), 100, &reply) && ReplyCode(reply) == 0) {
      pid_ = pid;
      error_.clear();
      return true;
    }
    // When nothing listens yet, Exchange can fail at once, and without this pause the loop would
    // spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  // Waiting after the kill reaps the process, so no zombie stays behind.
  waitpid(pid, nullptr, 0);
  error_ = "dnsmasq did not answer within 5 s: " + ReadFile(log_file);
  return false;
}

void DnsmasqServer::Stop() {
  // This guard matters: kill with -1 would signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Zero means still running. The process gets two seconds to end on SIGTERM before SIGKILL.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace vorlyn::dravix::testing
