/*
 * Bounds how many connections are open at once, closes idle ones and reports both in throttled log
 * lines. Each admitted socket is remembered by descriptor, device and inode; an entry is dropped
 * once its descriptor no longer names that socket. A full table is rescanned first, then one TCP
 * connection that has sent nothing may be shut down, and only then is the newcomer refused. One
 * mutex guards the table and the log counters.
 */
#include "milter/connection_gate.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vorlyn::milter {
namespace {

// The socket the descriptor names now, if any.
bool Identify(int fd, dev_t* dev, ino_t* ino) {
  struct stat st {};
  // Descriptor numbers are reused, so the number alone proves nothing; the device and inode tell a
  // later socket from the one admitted.
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

bool ReadTcpInfo(int fd, tcp_info* info) {
  *info = tcp_info{};
  socklen_t len = sizeof *info;
  // A kernel may fill in less of the structure than was asked for. Without the length check, a
  // field it left at zero would read as a peer that had sent nothing.
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &len) == 0 &&
         len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info->tcpi_bytes_received;
}

// True when the peer has sent nothing on this TCP connection yet.
bool NothingReceived(int fd) {
  tcp_info info;
  return ReadTcpInfo(fd, &info) && info.tcpi_bytes_received == 0;
}

// How long nothing has passed either way on this TCP connection (zero when unknown).
std::chrono::milliseconds IdleFor(int fd) {
  tcp_info info;
  if (!ReadTcpInfo(fd, &info)) return std::chrono::milliseconds(0);
  // Both fields are ages in milliseconds, so the smaller is the latest traffic: 90000 received and
  // 5000 sent means idle for 5 seconds.
  return std::chrono::milliseconds(std::min(info.tcpi_last_data_recv, info.tcpi_last_data_sent));
}

}  // namespace

ConnectionGate::ConnectionGate(int64_t max_connections, bool tcp, Log log)
    : max_(std::max<int64_t>(1, max_connections)), tcp_(tcp), log_(std::move(log)) {}

// May include connections closed since the last scan.
size_t ConnectionGate::open_connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_.size();
}

// Requires mu_ held. Admissions are appended, so the silent candidates come out longest admitted
// first.
void ConnectionGate::Rescan(Clock::time_point now) {
  last_scan_ = now;
  silent_.clear();
  std::erase_if(open_, [](const Entry& e) {
    dev_t dev;
    ino_t ino;
    return !Identify(e.fd, &dev, &ino) || dev != e.dev || ino != e.ino;
  });
  if (!tcp_) return;
  for (const Entry& e : open_) {
    if (now - e.since >= kSilentGrace && NothingReceived(e.fd)) silent_.push_back(e);
  }
}

// Shuts the connection down when `still` holds for it now; the copy of the descriptor is our
// own: the library may close its own at any moment, and the number may then name another
// socket, while the copy still names the connection looked at. False when it had gone.
template <typename Still>
static bool ShutDownIf(int fd, dev_t dev, ino_t ino, Still still, bool* done) {
  *done = false;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  dev_t d;
  ino_t i;
  const bool same = Identify(copy, &d, &i) && d == dev && i == ino;
  // Tested again at this moment, as the peer may have sent something since the scan.
  if (same && still(copy)) {
    // The library's worker sees the end of the connection and closes it.
    shutdown(copy, SHUT_RDWR);
    *done = true;
  }
  // Gives up our copy only; it is the shutdown that ends the connection for the library's
  // descriptor too.
  close(copy);
  return same;
}

bool ConnectionGate::ShutDownSilent(Clock::time_point now) {
  while (!silent_.empty()) {
    const Entry e = silent_.front();
    // Taken off before it is tried, so each candidate is looked at once per scan and the loop
    // ends.
    silent_.erase(silent_.begin());
    auto at = std::find_if(open_.begin(), open_.end(), [&](const Entry& o) {
      return o.fd == e.fd && o.dev == e.dev && o.ino == e.ino;
    });
    if (at == open_.end()) continue;
    bool done = false;
    const bool same = ShutDownIf(e.fd, e.dev, e.ino, [&](int copy) {
      return now - e.since >= kSilentGrace && NothingReceived(copy);
    }, &done);
    // A connection already gone frees a place as well, but is not counted as shut down. One that
    // has spoken meanwhile stays, and the next candidate is tried.
    if (!same || done) {
      open_.erase(at);
      if (done) ++shut_down_.pending;
      return true;  // shut down now, or gone already
    }
  }
  return false;
}

int ConnectionGate::SweepIdle(std::chrono::milliseconds timeout, Clock::time_point now) {
  if (!tcp_) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  Rescan(now);
  // Kept for the log text, which a later call may write.
  idle_seconds_ = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  int closed = 0;
  std::erase_if(open_, [&](const Entry& e) {
    bool done = false;
    const bool same = ShutDownIf(e.fd, e.dev, e.ino, [&](int copy) {
      return IdleFor(copy) >= timeout;
    }, &done);
    if (done) ++closed;
    return !same || done;
  });
  idle_.pending += closed;
  NoteLocked(now);
  return closed;
}

bool ConnectionGate::Admit(int fd, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  // A scan makes system calls for every entry, so it runs only when the table is full and kRescan
  // has passed.
  if (static_cast<int64_t>(open_.size()) >= max_ && now - last_scan_ >= kRescan) Rescan(now);
  bool admit = static_cast<int64_t>(open_.size()) < max_;
  if (!admit && tcp_ && ShutDownSilent(now)) admit = true;
  if (admit) {
    Entry entry{fd, 0, 0, now};
    if (Identify(fd, &entry.dev, &entry.ino)) open_.push_back(entry);
  } else {
    ++refused_.pending;
  }
  NoteLocked(now);
  return admit;
}

// Requires mu_ held. What is not yet due stays pending and is added to a later line.
void ConnectionGate::NoteLocked(Clock::time_point now) {
  auto count = [](int64_t n, const std::string& what) {
    return std::to_string(n) + (n == 1 ? " connection" : " connections") + what;
  };
  const bool refused = refused_.Due(now);
  const bool shut_down = shut_down_.Due(now);
  if (refused || shut_down) {
    std::string text = "vorlyn-milter: MaxConnections=" + std::to_string(max_) + " reached: ";
    if (refused) text += count(refused_.pending, " closed at once");
    if (refused && shut_down) text += ", ";
    if (shut_down) {
      text += count(shut_down_.pending, " that had sent nothing closed to make room");
    }
    if ((refused && refused_.logged) || (shut_down && shut_down_.logged)) {
      text += " since the last such line";
    }
    for (Throttle* t : {refused ? &refused_ : nullptr, shut_down ? &shut_down_ : nullptr}) {
      if (!t) continue;
      t->pending = 0;
      t->logged = true;
      t->last = now;
    }
    // Called with mu_ held, so the log function must not call back into the gate.
    if (log_) log_(text);
  }
  if (idle_.Due(now)) {
    std::string text = "vorlyn-milter: " +
                       count(idle_.pending, " closed after " + std::to_string(idle_seconds_) +
                                                " seconds without a byte either way (Timeout)");
    if (idle_.logged) text += " since the last such line";
    idle_.pending = 0;
    idle_.logged = true;
    idle_.last = now;
    if (log_) log_(text);
  }
}

// Lets pending counts be written when no further connection arrives to prompt it.
void ConnectionGate::FlushLog(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  NoteLocked(now);
}

}  // namespace vorlyn::milter
