// The one OS service the replication thread needs beyond Redis's client: a wake-up that any
// thread can signal without blocking, and a wait for it or for a socket to become readable.
// Signal and Drain are safe from any thread.
#ifndef VORLYN_ADDONS_VELMAR_WAKE_WAIT_H_
#define VORLYN_ADDONS_VELMAR_WAKE_WAIT_H_

namespace vorlyn::velmar {

class Wake {
 public:
  Wake();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  bool ok() const { return fd_ >= 0; }
  void Signal();
  void Drain();
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct WaitResult {
  bool socket_ready = false;
  bool woken = false;
};

// Waits at most timeout_ms for socket (when >= 0) to be readable or for a signal of wake.
WaitResult WaitFor(int socket, const Wake& wake, int timeout_ms);

}  // namespace vorlyn::velmar

#endif  // VORLYN_ADDONS_VELMAR_WAKE_WAIT_H_
