// The listening side of the server: accepts connections on every configured address, turns
// away blacklisted clients, clients over their per-address limits and connections beyond the
// session limit with 421, runs each session on a thread of its own (a thread that finished a
// session waits a while for the next one before it ends, which spares thread start-up under
// load), rewrites the statistics file now and then, and on SIGINT or SIGTERM stops accepting,
// gives running sessions the shutdown time-out to finish and then ends them; on SIGHUP it
// calls the reload function on the accepting thread and goes on. Running out of
// descriptors, memory or threads never ends the server: accepting pauses with a growing
// back-off, or the new connection gets 421, and the sessions it has go on. Run() is called
// by the main thread; sessions only touch the shared environment.
#ifndef VORLYN_SMTPD_SERVER_H_
#define VORLYN_SMTPD_SERVER_H_

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "smtpd/smtp_session.h"

namespace vorlyn::smtpd {

class SocketChannel;

class Server {
 public:
  explicit Server(const SessionEnvironment& env);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every listen address and writes the ports file; false and *error on failure.
  bool Listen(std::string* error);
  // Serves until a stop signal, then shuts down as described above. Returns when every
  // session thread has ended.
  void Run();
  // Writes the statistics file now.
  void WriteStats();
  // What SIGHUP does, on the accepting thread (set before Run(); unset: SIGHUP is logged and
  // ignored). Sessions running meanwhile go on.
  void SetReload(std::function<void()> reload) { reload_ = std::move(reload); }

 private:
  struct Job {
    ConnectionFacts facts;
    std::shared_ptr<SocketChannel> channel;
    bool limited = false;  // counted in the per-client limits, released at the end
  };
  struct Listener {
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> pause;  // waits out a shortage of descriptors
    std::chrono::milliseconds backoff{0};
  };
  // A session thread. Fields other than thread are guarded by Server::mu_.
  struct Worker {
    std::thread thread;
    std::condition_variable wake;
    std::optional<Job> job;                  // the next session, handed over by Admit()
    std::shared_ptr<SocketChannel> channel;  // the session running now, for Abort()
    bool exited = false;
  };

  // How long a thread without a session waits for the next one.
  static constexpr std::chrono::seconds kIdleTime{30};
  // Accepting pauses this long after a shortage, doubling while it lasts, up to the maximum.
  static constexpr std::chrono::milliseconds kFirstBackoff{10};
  static constexpr std::chrono::milliseconds kMaxBackoff{1000};
  // A kind of failure is logged at most once in this interval, with the count since.
  static constexpr std::chrono::seconds kLogInterval{10};

  void Accept(Listener& listener);
  void OnAccept(Listener& listener, const asio::error_code& ec, asio::ip::tcp::socket socket);
  void Admit(asio::ip::tcp::socket socket);
  // Starts the job on an idle thread or a new one; false when no thread could be had.
  // Requires: mu_ held.
  bool Start(Job& job);
  // Logs text now, or counts it when a line of that kind went out within kLogInterval.
  // Accepting thread only.
  void LogThrottled(int kind, const std::string& text);
  void Work(Worker* worker);
  void ScheduleStats();
  void Stop();
  void AbortAll();
  void WaitForHangup();
  void Reap(bool all);  // joins the threads that ended (all: every thread)

  const SessionEnvironment env_;
  const ServerSettings& settings_;
  asio::io_context io_;
  asio::signal_set signals_;
  asio::signal_set hangup_;
  std::function<void()> reload_;
  asio::steady_timer stats_timer_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::atomic<uint32_t> next_id_{1};
  // Accepting thread only: per kind of failure, when it was last logged and how often since.
  struct Throttle {
    std::chrono::steady_clock::time_point last{};
    uint64_t unlogged = 0;
  };
  Throttle throttles_[3];
  // A listed client's refusals are kept as one decision a minute, so that one client's
  // reconnecting does not fill the decisions.
  void DecideTurnAway(const std::string& client, const std::string& reply);

  std::mutex mu_;
  std::condition_variable cv_;  // signalled when a session ends
  // Guarded by mu_.
  bool stopping_ = false;
  std::list<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> idle_;
  size_t active_ = 0;  // sessions running
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_SERVER_H_
