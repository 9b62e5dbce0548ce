// The bound on the milter's connections. The milter library accepts every connection that
// reaches its socket and gives each a thread until the peer goes or stays silent for the
// library's timeout; left alone, a local user's idle connections take every descriptor, and
// then the mail server's own connections wait in the listen queue until it gives up.
//
// The gate sees each connection as the library accepts it (see accept_hook.cc) and lets at
// most MaxConnections be open at once: a connection beyond that is closed at once, before the
// library gives it a thread. Where the socket is TCP, a connection that has been open a
// second or more without sending a byte (no mail server waits that long to negotiate) is shut
// down to make room for the new one instead, oldest first. Refusals and those closes are
// logged at once and then at most every 10 seconds, with the counts since the last line.
//
// The library (as Debian builds it, with its pool of workers) looks for connections silent
// beyond its timeout only every ten minutes. On TCP the gate closes a connection on which
// nothing has passed either way for Timeout itself (SweepIdle, called every second); on a
// unix socket, which only the mail server's group can reach, the library's own look remains.
//
// The gate keeps the descriptor and the socket's inode of each connection it let through; a
// descriptor that the library has closed (or that now names another file) no longer counts.
// It looks at them again at each sweep and while it is full, at most every 50 ms. A
// connection is closed by shutting its socket down: the library's worker sees the end and
// closes the descriptor itself.
#ifndef VORLYN_MILTER_CONNECTION_GATE_H_
#define VORLYN_MILTER_CONNECTION_GATE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vorlyn::milter {

class ConnectionGate {
 public:
  using Clock = std::chrono::steady_clock;
  using Log = std::function<void(const std::string&)>;

  // max_connections >= 1; tcp: the listening socket is TCP (silent connections may be shut
  // down to make room).
  ConnectionGate(int64_t max_connections, bool tcp, Log log);

  // Each connection accepted on the listening socket, on the accepting thread: true to hand
  // it on, false to close it.
  bool Admit(int fd, Clock::time_point now = Clock::now());

  // TCP only: closes the connections on which nothing has passed for `timeout`; the number
  // closed. From any thread.
  int SweepIdle(std::chrono::milliseconds timeout, Clock::time_point now = Clock::now());

  // Writes the log lines held back for the 10-second spacing, if any (from any thread).
  void FlushLog(Clock::time_point now = Clock::now());

  // Connections counted as open, as of the last look.
  size_t open_connections() const;

  static constexpr std::chrono::seconds kSilentGrace{1};
  static constexpr std::chrono::milliseconds kRescan{50};
  static constexpr std::chrono::seconds kLogSpacing{10};

 private:
  struct Entry {
    int fd;
    dev_t dev;
    ino_t ino;
    Clock::time_point since;
  };

  // Log lines of one kind: the first at once, then at most one per kLogSpacing.
  struct Throttle {
    int64_t pending = 0;
    Clock::time_point last{};
    bool logged = false;
    bool Due(Clock::time_point now) const {
      return pending > 0 && (!logged || now - last >= kLogSpacing);
    }
  };

  void Rescan(Clock::time_point now);
  bool ShutDownSilent(Clock::time_point now);
  void NoteLocked(Clock::time_point now);

  const int64_t max_;
  const bool tcp_;
  const Log log_;
  mutable std::mutex mu_;
  std::vector<Entry> open_;             // oldest first
  std::vector<Entry> silent_;           // from the last look: candidates to shut down
  Clock::time_point last_scan_{};
  Throttle refused_;     // closed at once
  Throttle shut_down_;   // silent, closed to make room
  Throttle idle_;        // closed after the timeout
  int64_t idle_seconds_ = 0;
};

// The socket whose accepted connections go through the gate: the milter library's listening
// descriptor. Set once listening, cleared (nullptr, -1) before the gate goes away.
void InstallConnectionGate(ConnectionGate* gate, int listening_fd);

// The accept hook's pause after accept() fails for want of descriptors or memory.
constexpr std::chrono::milliseconds kAcceptFailurePause{50};

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_CONNECTION_GATE_H_
