/*
 * Collects one message in a file through a memory buffer. Open() must succeed first, because
 * Append() drops text while there is no descriptor; Finish() then writes the tail and reports any
 * earlier write failure. The first errno stays in error_ and blocks later writes, so a message
 * with a gap is not taken for a whole one.
 */
#include "smtpd/message_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "smtpd/maildir.h"

namespace vorlyn::smtpd {

MessageSpool::~MessageSpool() {
  if (fd_ >= 0) close(fd_);
}

bool MessageSpool::Open(const std::string& folder, std::string* error) {
  if (!MakeFolders(folder, error)) return false;
  fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // EISDIR is what kernels without O_TMPFILE return, since they see an attempt to open a directory
  // for writing.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without nameless files: a named one, removed at once.
    std::string name = folder + "/.spool.XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) unlink(name.c_str());
  }
  if (fd_ < 0) {
    *error = "cannot make a spool file in " + folder + ": " + std::strerror(errno);
    return false;
  }
  buffer_.reserve(kBufferSize);
  return true;
}

bool MessageSpool::Flush() {
  std::string_view rest = buffer_;
  while (!rest.empty() && error_ == 0) {
    const ssize_t n = write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      break;
    }
    // write() may take only part of the text, so the loop goes on with what is left.
    rest.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<size_t>(n);
  }
  buffer_.clear();
  return error_ == 0;
}

void MessageSpool::Append(std::string_view text) {
  if (fd_ < 0 || error_ != 0) return;
  buffer_.append(text);
  if (buffer_.size() >= kBufferSize) Flush();
}

bool MessageSpool::Finish(std::string* error) {
  if (fd_ < 0) {
    *error = "no spool file";
    return false;
  }
  if (!Flush()) {
    *error = std::string("cannot write the spool file: ") + std::strerror(error_);
    return false;
  }
  return true;
}

}  // namespace vorlyn::smtpd
