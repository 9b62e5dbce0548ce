/*
 * Delivers one message into one or more Maildirs so that a failure leaves no partial set behind as
 * far as it can be undone. Both DeliverToMaildirs forms hand Deliver a function that writes the
 * body. Deliver writes and flushes each copy in tmp/, renames them all into new/, then flushes
 * those folders; if a step fails it removes the copies placed so far. Missing folders are made on
 * the way, by EnsureMaildir and MakeFolders. Errors travel through errno into *error, so the text
 * must be built before another call changes errno.
 */
#include "smtpd/maildir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

namespace vorlyn::smtpd {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// "<seconds>.M<microseconds>P<pid>Q<counter>.<host>", unique within this process and host.
std::string UniqueName() {
  // Two names made within the same microsecond still differ by this counter; it is atomic so that
  // threads can share it.
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  char host[256] = "localhost";
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  // A host name that is cut short may come without its closing NUL.
  host[sizeof host - 1] = '\0';
  // '/' and ':' would break the file name or its flags part.
  for (char* p = host; *p; ++p) {
    if (*p == '/' || *p == ':') *p = '_';
  }
  // With 12000345 microseconds, process 42, counter 7 and host mx, the name is "12.M345P42Q7.mx";
  // the microseconds are not padded with zeros.
  return std::to_string(us / 1000000) + ".M" + std::to_string(us % 1000000) + "P" +
         std::to_string(getpid()) + "Q" + std::to_string(counter.fetch_add(1)) + "." + host;
}

// write() may take only part of the bytes, so the rest is offered again until none is left; a call
// broken off by a signal is simply repeated.
bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Flushing a file does not put its name on disk; the folder that holds the name needs its own
// fsync().
bool SyncDirectory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Gives the folder to flush after a new entry: "a/b" gives "a", "/a" gives "/" and a plain "a"
// gives ".".
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Copies the first size bytes of from (by position) to the end of to.
bool CopyBody(int from, size_t size, int to) {
  char buffer[64 * 1024];
  off_t offset = 0;
  while (static_cast<size_t>(offset) < size) {
    const size_t want = std::min(sizeof buffer, size - static_cast<size_t>(offset));
    // pread() neither uses nor moves the descriptor's own position, so the same body can be read
    // from its start again for every copy.
    const ssize_t n = pread(from, buffer, want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file is shorter than it was said to be
      return false;
    }
    if (!WriteAll(to, std::string_view(buffer, static_cast<size_t>(n)))) return false;
    offset += n;
  }
  return true;
}

// Writes a new file in tmp/ with the head and the body and flushes it; its path, or "" and
// *error.
std::string WriteTemporary(const std::string& maildir, const std::string& name,
                           const std::string& head,
                           const std::function<bool(int)>& write_body, std::string* error) {
  const std::string path = maildir + "/tmp/" + name;
  // O_EXCL makes the call fail if the name is taken, so an existing message is never overwritten;
  // 0600 keeps the mail to its owner.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = ErrnoText("cannot create " + path);
    return std::string();
  }
  bool ok = WriteAll(fd, head) && write_body(fd);
  if (!ok) *error = ErrnoText("cannot write " + path);
  // The bytes must be on disk before the rename, or a crash could leave an empty or partial
  // message in new/.
  if (ok && fsync(fd) != 0) {
    *error = ErrnoText("cannot flush " + path);
    ok = false;
  }
  // The file is closed in every case, but an earlier error keeps its own message.
  if (close(fd) != 0 && ok) {
    *error = ErrnoText("cannot close " + path);
    ok = false;
  }
  if (!ok) {
    // The caller does not know this path yet, so its undo could not remove the file.
    unlink(path.c_str());
    return std::string();
  }
  return path;
}

bool Deliver(const std::vector<MaildirCopy>& copies, const std::function<bool(int)>& write_body,
             std::string* error) {
  // Where one copy is now; moved tells undo whether to remove it from new/ or from tmp/.
  struct Placed {
    std::string maildir;
    std::string tmp_path;
    std::string new_path;
    bool moved = false;
  };
  std::vector<Placed> placed;
  // Returns false so that a failing step can clean up and report in one statement.
  auto undo = [&] {
    for (const Placed& p : placed) unlink((p.moved ? p.new_path : p.tmp_path).c_str());
    return false;
  };
  // First every copy in tmp/, on disk; then the renames, which are what makes them visible.
  for (const MaildirCopy& copy : copies) {
    if (!EnsureMaildir(copy.maildir, error)) return undo();
    // Each copy gets its own name, so two copies for the same Maildir do not collide.
    const std::string name = UniqueName();
    std::string tmp_path = WriteTemporary(copy.maildir, name, copy.head, write_body, error);
    if (tmp_path.empty()) return undo();
    placed.push_back({copy.maildir, std::move(tmp_path), copy.maildir + "/new/" + name});
  }
  for (Placed& p : placed) {
    // A rename within one file system happens in one step, so a mail reader sees the whole message
    // or none. No rename starts until all copies are written, so a full disk shows up before
    // anything is visible.
    if (rename(p.tmp_path.c_str(), p.new_path.c_str()) != 0) {
      *error = ErrnoText("cannot move into " + p.maildir + "/new");
      return undo();
    }
    p.moved = true;
  }
  // Success is reported only after the new names are on disk too, since the sender may then drop
  // its own copy.
  for (const Placed& p : placed) {
    if (!SyncDirectory(p.maildir + "/new")) {
      *error = ErrnoText("cannot flush " + p.maildir + "/new");
      return undo();
    }
  }
  return true;
}

}  // namespace

// Makes the folders from the top down: "/a/b" tries "/a", then "/a/b". An empty path makes nothing
// and returns true.
bool MakeFolders(const std::string& path, std::string* error) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string prefix = path.substr(0, slash);
    pos = slash + 1;
    // Skips prefixes that name no new folder: the empty one before a leading slash, and those from
    // "//" or "/./".
    if (prefix.empty() || prefix.back() == '/' || prefix.ends_with("/.") || prefix == ".") {
      continue;
    }
    if (mkdir(prefix.c_str(), 0700) == 0) {
      // The new folder's name is in its parent only once the parent is on disk.
      if (!SyncDirectory(Parent(prefix))) {
        *error = ErrnoText("cannot flush " + Parent(prefix));
        return false;
      }
      continue;
    }
    // mkdir() is tried without looking first, so a folder that another process makes at the same
    // moment is not an error.
    if (errno != EEXIST) {
      *error = ErrnoText("cannot create " + prefix);
      return false;
    }
    struct stat st{};
    // EEXIST also comes for an ordinary file, so the kind is checked; stat() follows links, so a
    // link to a folder will do.
    if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *error = "cannot create " + prefix + ": something in the way is not a folder";
      return false;
    }
  }
  return true;
}

bool EnsureMaildir(const std::string& path, std::string* error) {
  for (const char* sub : {"tmp", "new", "cur"}) {
    const std::string folder = path + "/" + sub;
    struct stat st{};
    // The usual case, a Maildir that is there, costs one stat() per folder.
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // MakeFolders also makes the Maildir itself and the folders above it when they are missing.
    if (!MakeFolders(folder, error)) return false;
  }
  return true;
}

bool DeliverToMaildirs(const std::vector<MaildirCopy>& copies, int body_fd, size_t body_size,
                       std::string* error) {
  // Runs once per copy, after that copy's own head has been written.
  return Deliver(copies, [&](int fd) { return CopyBody(body_fd, body_size, fd); }, error);
}

bool DeliverToMaildirs(const std::vector<std::string>& maildirs, std::string_view content,
                       std::string* error) {
  std::vector<MaildirCopy> copies;
  // The heads stay empty because content already holds the whole message, the same for each
  // Maildir.
  for (const std::string& maildir : maildirs) copies.push_back({maildir, std::string()});
  return Deliver(copies, [&](int fd) { return WriteAll(fd, content); }, error);
}

}  // namespace vorlyn::smtpd
