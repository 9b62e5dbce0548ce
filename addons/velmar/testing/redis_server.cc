/*
 * Runs redis-server as a child process and talks to it through hiredis. The constructor makes a
 * folder, picks a port and calls Start(), which spawns the server and sends PING through Command()
 * until it answers. Start(), Stop() and ok() go by pid_, and a failed start leaves its reason in
 * error_. Command() opens a new connection for each call, so it needs no care across restarts.
 */
#include "addons/velmar/testing/redis_server.h"

#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace vorlyn::velmar::testing {
namespace {

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
  // socket is closed again because redis-server has to bind that port itself. A failure gives 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string Text(const redisReply* r) {
  if (r == nullptr) return "(no reply)";
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      return std::to_string(r->integer);
    case REDIS_REPLY_NIL:
      return "(nil)";
    case REDIS_REPLY_ERROR:
      return "(error) " + std::string(r->str, r->len);
    case REDIS_REPLY_ARRAY: {
      std::string out;
      // Nested arrays are flattened by the recursion; TIME, for example, gives its two numbers on
      // two lines.
      for (size_t i = 0; i < r->elements; ++i) out += (i ? "\n" : "") + Text(r->element[i]);
      return out;
    }
    default:
      return std::string(r->str, r->len);
  }
}

}  // namespace

RedisServer::RedisServer() {
  // mkdtemp replaces the six X characters in place, so it needs a writable string.
  std::string templ = (std::filesystem::temp_directory_path() / "velmar-redis-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    error_ = "cannot make a temporary folder";
    return;
  }
  folder_ = templ;
  // Chosen once and kept, so channels find the server at the same address after a restart.
  port_ = FreePort();
  Start();
}

RedisServer::~RedisServer() {
  // The server must be gone before its folder is removed, as its log is in there.
  Stop();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool RedisServer::Start() {
  if (ok()) return true;
  const std::string binary = "/usr/bin/redis-server";
  if (access(binary.c_str(), X_OK) != 0) {
    error_ = "redis-server is not installed (Debian package redis-server; see scripts/deps.sh)";
    return false;
  }
  // With daemonize off, the spawned process is the server itself, so its pid is the one to signal
  // and wait for.
  std::vector<std::string> args = {binary, "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                   "--save", "", "--appendonly", "no", "--dir", folder_,
                                   "--logfile", folder_ + "/redis.log", "--daemonize", "no"};
  std::vector<char*> argv;
  // The pointers lead into args, which must stay unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    error_ = "cannot start " + binary;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_ = pid;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    if (Command({"PING"}) == "PONG") {
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  error_ = "redis-server did not answer on port " + std::to_string(port_);
  return false;
}

void RedisServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waits for the exit, so the port is given up before a following Start() needs it.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string RedisServer::Command(const std::vector<std::string>& args) const {
  const timeval tv = {2, 0};
  redisContext* c = redisConnectWithTimeout("127.0.0.1", port_, tv);
  if (c == nullptr || c->err != 0) {
    if (c != nullptr) redisFree(c);
    return "(no connection)";
  }
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& a : args) {
    // Passing lengths keeps an argument with spaces, such as a key ending in "Cheap watches", in
    // one piece.
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  auto* reply = static_cast<redisReply*>(
      redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
  // Copies the reply's text, so it has to come before the reply is freed.
  const std::string text = Text(reply);
  if (reply != nullptr) freeReplyObject(reply);
  redisFree(c);
  return text;
}

}  // namespace vorlyn::velmar::testing
