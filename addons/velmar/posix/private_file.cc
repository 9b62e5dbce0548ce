/*
 * Reads a small file whole: opens it, checks type, mode, owner and size on the open descriptor,
 * then copies the bytes out. Each failed check returns false with a verb phrase in why that reads
 * on from the path, and contents, cleared at the start, stays empty.
 */
#include "addons/velmar/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorlyn::velmar {
namespace {

std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// Closes the descriptor on each early return; copying is off because two copies would close the
// same number.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ReadPrivateFile(const std::string& path, size_t max_bytes, bool owner_check,
                     std::string* contents, std::string* why) {
  contents->clear();
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check.
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    *why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    *why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "is not a regular file";
    return false;
  }
  const unsigned mode = static_cast<unsigned>(st.st_mode) & 07777;
  // 0644 leaves 0004 and is refused, as is 0700 with 0100; 0600 and 0640 leave 0.
  if ((mode & ~0640u) != 0) {
    *why = "has mode " + Octal(mode) + ", which lets others read or change it (0640 or stricter)";
    return false;
  }
  if (owner_check && st.st_uid != geteuid() && st.st_uid != 0) {
    *why = "belongs to user " + std::to_string(st.st_uid) +
           ", neither this process's user nor root";
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    *why = "is longer than " + std::to_string(max_bytes) + " bytes";
    return false;
  }
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    // The file shrank since fstat; resize then cuts the unread zero bytes. Growth is ignored, as
    // the buffer keeps the size first seen.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  *contents = std::move(data);
  return true;
}

std::string WithoutLineEnd(std::string text) {
  // The newline goes first, so "a\r\n" gives "a", while "a\n\n" keeps one newline.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace vorlyn::velmar
