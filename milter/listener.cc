/*
 * Opens the mail server's socket through the milter library and keeps what is needed to wake the
 * library and to clean up. The library reports only success or failure, so Open looks up the
 * descriptor afterwards with FindListeningSocket, which walks this process's descriptors. Open
 * fills in the fields as each step succeeds, and Close uses them to tell what there is to undo,
 * also after an Open that failed halfway. Wake and Knock are the two ways to end the library's
 * wait, for TCP and unix sockets respectively.
 */
#include "milter/listener.h"

#include <dirent.h>
#include <grp.h>
#include <libmilter/mfapi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace vorlyn::milter {
namespace {

// A group by name or number.
bool FindGroup(const std::string& text, gid_t* gid) {
  // Room for the group's strings, member list included. If the lookup fails, the text is tried as
  // a number.
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    *gid = found->gr_gid;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long number = std::strtoul(text.c_str(), &end, 10);
  // strtoul accepts a minus sign and wraps the value round, hence the test for '-'. The highest
  // gid is refused because (gid_t)-1 means "no group" in Open and "leave unchanged" to chown.
  if (text.empty() || *end != '\0' || errno != 0 || text.front() == '-' ||
      number >= static_cast<unsigned long>(static_cast<gid_t>(-1))) {
    return false;
  }
  *gid = static_cast<gid_t>(number);
  return true;
}

}  // namespace

int FindListeningSocket(const ListenTarget& target) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this walk itself has
    // open.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 ||
        !listening) {
      continue;
    }
    sockaddr_storage address{};
    socklen_t alen = sizeof address;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &alen) != 0) {
      continue;
    }
    bool match = false;
    if (target.kind == "unix" && address.ss_family == AF_UNIX) {
      const auto* un = reinterpret_cast<const sockaddr_un*>(&address);
      // Compares the whole path as it was bound, so a relative target would miss a socket bound by
      // its absolute path.
      match = target.path == un->sun_path;
    } else if (address.ss_family == AF_INET || address.ss_family == AF_INET6) {
      const int port = address.ss_family == AF_INET
                           ? ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port)
                           : ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
      // Port 0 asks the kernel to choose, so the number is not known yet and any listening TCP
      // socket matches.
      match = target.kind != "unix" && (target.port == 0 || target.port == port);
    }
    if (match) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

Listener::~Listener() { Close(); }

bool Listener::Open(std::string* error) {
  if (!ParseListenTarget(settings_.listen, &target_)) {
    *error = "Listen: \"" + settings_.listen + "\" is not a socket address";
    return false;
  }
  std::string conn = settings_.listen;
  if (target_.kind == "unix") {
    if (target_.path.front() != '/') {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd)) {
        *error = "cannot read the working folder";
        return false;
      }
      // An absolute path keeps chown, chmod, Knock and unlink on the same file even if the working
      // folder changes later. With /srv as that folder, "local:m.sock" becomes "unix:/srv/m.sock".
      target_.path = std::string(cwd) + "/" + target_.path;
    }
    // ">=" leaves a byte for the terminating NUL: with Linux's 108-byte sun_path, 107 characters
    // are the most that fit.
    if (target_.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      *error = "the socket path " + target_.path + " is too long";
      return false;
    }
    conn = "unix:" + target_.path;
  }
  smfi_settimeout(static_cast<int>(settings_.timeout));
  // The library passes the backlog to listen(), so it must be set before smfi_opensocket.
  smfi_setbacklog(static_cast<int>(settings_.backlog));
  if (smfi_setconn(const_cast<char*>(conn.c_str())) != MI_SUCCESS) {
    *error = "the milter library refused the address " + conn;
    return false;
  }
  // Looked up before the socket is opened, so that a mistyped group leaves nothing listening.
  gid_t group = static_cast<gid_t>(-1);
  if (target_.kind == "unix" && !settings_.socket_group.empty() &&
      !FindGroup(settings_.socket_group, &group)) {
    *error = "SocketGroup: there is no group \"" + settings_.socket_group + "\"";
    return false;
  }
  // With a group to give it, the socket is made for its owner alone and opened to the group
  // once it has it: at no moment may the process's own group connect in its place.
  const bool regroup = group != static_cast<gid_t>(-1);
  const int first_mode = regroup ? (settings_.socket_mode & 0700) : settings_.socket_mode;
  // The socket file gets its mode from the umask. For SocketMode=0660 with a group, first_mode is
  // 0600 and the mask 0177; without a group the mask is 0117. The umask belongs to the whole
  // process, so it is put back right after the call, before the result is examined.
  const mode_t old_mask = umask(static_cast<mode_t>(0777 & ~first_mode));
  const int opened = smfi_opensocket(1);
  umask(old_mask);
  if (opened != MI_SUCCESS) {
    *error = "cannot listen on " + conn + " (in use, or no permission)";
    return false;
  }
  const int fd = FindListeningSocket(target_);
  if (fd < 0) {
    *error = "cannot find the socket the milter library opened on " + conn;
    return false;
  }
  // Remains the library's: Close forgets this number but does not close it.
  library_fd_ = fd;
  // Our own reference to the socket: shutting it down wakes the library's loop at a stop.
  fd_ = dup(fd);
  if (target_.kind == "unix") {
    // Set before the steps below that can fail, so that Close removes the socket file after a
    // failed Open too.
    socket_path_ = target_.path;
    if (regroup && chown(target_.path.c_str(), static_cast<uid_t>(-1), group) != 0) {
      *error = "cannot give the socket " + target_.path + " to the group " +
               settings_.socket_group + ": " + std::strerror(errno) +
               " (the milter's user must be a member of it)";
      return false;
    }
    // Comes after chown: the group's bits are opened only once the right group owns the file.
    if (chmod(target_.path.c_str(), static_cast<mode_t>(settings_.socket_mode)) != 0) {
      *error = "cannot set the mode of the socket " + target_.path + ": " +
               std::strerror(errno);
      return false;
    }
    address_ = conn;
  } else {
    const int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      *error = std::string("cannot set TCP_NODELAY: ") + std::strerror(errno);
      return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    const int port = bound.ss_family == AF_INET
                         ? ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port)
                         : ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    address_ = target_.kind + ":" + std::to_string(port) + "@" + target_.host;
  }
  // Written last, when the socket has its final mode and its port is known.
  if (!settings_.ports_file.empty()) {
    platform::WriteFileAtomically(settings_.ports_file, address_ + "\n");
  }
  return true;
}

void Listener::Wake() {
  // A listening socket shut down wakes every poll on it at once.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

// Meant for when KnocksToWake() is true; for TCP there is no path to connect to.
void Listener::Knock() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  // Non-blocking, so that a full listen queue cannot hold up the stop.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Refused or not, the knock is over: the library's end of it sees the close.
  connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
}

// Can be called again, as the destructor does after an explicit Close: each field is reset once
// its resource is released.
void Listener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  library_fd_ = -1;
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
  socket_path_.clear();
  // address_ is set only when nothing in Open can fail any more, so a failed first Open leaves an
  // existing ports file alone.
  if (!settings_.ports_file.empty() && !address_.empty()) unlink(settings_.ports_file.c_str());
  address_.clear();
}

}  // namespace vorlyn::milter
