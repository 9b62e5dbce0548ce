// The milter library's accepting loop calls accept() and gives every connection it gets a
// thread; it has no bound of its own. This program's accept() (which the library, linked
// dynamically, calls in place of the C library's) hands each connection on the library's
// listening socket to the connection gate, and closes those the gate refuses before the
// library sees them, as a connection that went away (which the library's loop passes over).
// Every other caller gets the C library's accept() unchanged.
//
// When accept() fails for want of descriptors or memory, the library tries again at once
// (the connection waits in the listen queue and makes the socket readable), which spins its
// thread; the hook pauses it a little first.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "milter/connection_gate.h"

namespace vorlyn::milter {
namespace {

std::atomic<ConnectionGate*> g_gate{nullptr};
std::atomic<int> g_listening_fd{-1};

}  // namespace

void InstallConnectionGate(ConnectionGate* gate, int listening_fd) {
  g_listening_fd.store(gate ? listening_fd : -1);
  g_gate.store(gate);
}

}  // namespace vorlyn::milter

extern "C" __attribute__((visibility("default"))) int accept(int fd, sockaddr* address,
                                                          socklen_t* length) {
  using namespace vorlyn::milter;
  const int connection = accept4(fd, address, length, 0);
  if (fd < 0 || fd != g_listening_fd.load()) return connection;
  if (connection < 0) {
    const int error = errno;
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      std::this_thread::sleep_for(kAcceptFailurePause);
    }
    errno = error;
    return connection;
  }
  ConnectionGate* gate = g_gate.load();
  if (!gate || gate->Admit(connection)) return connection;
  close(connection);
  errno = ECONNABORTED;
  return -1;
}
