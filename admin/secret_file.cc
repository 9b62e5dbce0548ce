/*
 * Writes the text to a sibling file and renames it over path only after the mode, the content and
 * the fsync have all succeeded, so a reader of path finds the old content or the complete new one.
 */
#include "admin/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlyn::admin {
namespace {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take only part of the text; the loop sends the rest and repeats an interrupted
    // call.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteSecretFile(const std::string& path, std::string_view text, std::string* error) {
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  // O_EXCL fails if the name exists again after the unlink, so an existing file or link is not
  // reused.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (error) *error = "cannot create " + temporary + ": " + std::strerror(errno);
    return false;
  }
  // The umask can only take bits away; fchmod makes the mode exact.
  const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  // close may change errno, so the write's error is kept for the message.
  const int saved = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace vorlyn::admin
