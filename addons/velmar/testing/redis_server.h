// A private redis-server for the add-on's tests: a free port on 127.0.0.1, its folder under
// the system's temporary folder, no persistence. Start() after Stop() takes the same port, so a
// test can take the server away and bring it back. Used from one thread.
#ifndef VORLYN_ADDONS_VELMAR_TESTING_REDIS_SERVER_H_
#define VORLYN_ADDONS_VELMAR_TESTING_REDIS_SERVER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace vorlyn::velmar::testing {

class RedisServer {
 public:
  RedisServer();
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  bool Start();
  void Stop();
  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Runs one command; its reply as text (integers in decimal, arrays joined by newlines, nil
  // and errors as "(nil)" and "(error) ...").
  std::string Command(const std::vector<std::string>& args) const;

 private:
  std::string folder_;
  std::string error_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vorlyn::velmar::testing

#endif  // VORLYN_ADDONS_VELMAR_TESTING_REDIS_SERVER_H_
