// The socket the mail server connects to, opened through the milter library: a unix socket
// (made with the configured mode and group, an old one replaced) or a TCP socket whose accepted
// connections carry TCP_NODELAY (set on the listening socket, which Linux passes on to every
// connection it accepts; without it each small reply waits for the peer's delayed ACK). Once
// open, the address is written to the ports file. Wake() ends the library's wait for new
// connections at once (left alone, it looks for a stop only every few seconds). Open and
// Close on one thread; Wake from any.
#ifndef VORLYN_MILTER_LISTENER_H_
#define VORLYN_MILTER_LISTENER_H_

#include <string>

#include "milter/milter_settings.h"

namespace vorlyn::milter {

class Listener {
 public:
  explicit Listener(const MilterSettings& settings) : settings_(settings) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Requires: smfi_register done.
  bool Open(std::string* error);
  // The address as the mail server names it: "unix:/path" or "inet:PORT@HOST".
  const std::string& address() const { return address_; }
  // The library's own listening descriptor (the one it accepts on); -1 before Open.
  int library_fd() const { return library_fd_; }
  bool is_tcp() const { return target_.kind == "inet" || target_.kind == "inet6"; }
  // After smfi_stop(): the library's loop ends now, not at its next look.
  void Wake();
  // A unix socket shut down makes the library's failed accept sleep a second before the loop
  // looks for a stop; there a stop knocks instead: a connection the library accepts and ends
  // at once, which also wakes its loop. True when this listener is a unix socket.
  bool KnocksToWake() const { return !socket_path_.empty(); }
  void Knock();
  void Close();

 private:
  const MilterSettings settings_;
  ListenTarget target_;
  std::string address_;
  std::string socket_path_;  // unix: the file to remove at close
  int fd_ = -1;
  int library_fd_ = -1;
};

// The descriptor of this process's listening socket bound to the port (TCP) or path (unix);
// -1 when there is none.
int FindListeningSocket(const ListenTarget& target);

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_LISTENER_H_
