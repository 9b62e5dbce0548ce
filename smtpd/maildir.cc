#include "smtpd/maildir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace vorlyn::smtpd {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// "<seconds>.M<microseconds>P<pid>Q<counter>.<host>", unique within this process and host.
std::string UniqueName() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  char host[256] = "localhost";
  if (gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  host[sizeof host - 1] = '\0';
  // '/' and ':' would break the file name or its flags part.
  for (char* p = host; *p; ++p) {
    if (*p == '/' || *p == ':') *p = '_';
  }
  return std::to_string(us / 1000000) + ".M" + std::to_string(us % 1000000) + "P" +
         std::to_string(getpid()) + "Q" + std::to_string(counter.fetch_add(1)) + "." + host;
}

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

bool SyncDirectory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Writes content to a new file in tmp/ and flushes it; its path, or "" and *error.
std::string WriteTemporary(const std::string& maildir, const std::string& name,
                           std::string_view content, std::string* error) {
  const std::string path = maildir + "/tmp/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = ErrnoText("cannot create " + path);
    return std::string();
  }
  bool ok = WriteAll(fd, content);
  if (!ok) *error = ErrnoText("cannot write " + path);
  if (ok && fsync(fd) != 0) {
    *error = ErrnoText("cannot flush " + path);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *error = ErrnoText("cannot close " + path);
    ok = false;
  }
  if (!ok) {
    unlink(path.c_str());
    return std::string();
  }
  return path;
}

}  // namespace

bool EnsureMaildir(const std::string& path, std::string* error) {
  for (const char* sub : {"tmp", "new", "cur"}) {
    std::error_code ec;
    std::filesystem::create_directories(path + "/" + sub, ec);
    if (ec) {
      *error = "cannot create " + path + "/" + sub + ": " + ec.message();
      return false;
    }
  }
  return true;
}

bool DeliverToMaildirs(const std::vector<std::string>& maildirs, std::string_view content,
                       std::string* error) {
  struct Copy {
    std::string maildir;
    std::string tmp_path;
    std::string new_path;
  };
  std::vector<Copy> copies;
  auto undo = [&] {
    for (const Copy& copy : copies) {
      unlink(copy.tmp_path.c_str());
      if (!copy.new_path.empty()) unlink(copy.new_path.c_str());
    }
    return false;
  };
  // First every copy in tmp/, on disk; then the renames, which are what makes them visible.
  for (const std::string& maildir : maildirs) {
    if (!EnsureMaildir(maildir, error)) return undo();
    const std::string name = UniqueName();
    std::string tmp_path = WriteTemporary(maildir, name, content, error);
    if (tmp_path.empty()) return undo();
    copies.push_back({maildir, std::move(tmp_path), maildir + "/new/" + name});
  }
  for (Copy& copy : copies) {
    if (rename(copy.tmp_path.c_str(), copy.new_path.c_str()) != 0) {
      *error = ErrnoText("cannot move into " + copy.maildir + "/new");
      copy.new_path.clear();
      return undo();
    }
  }
  for (const Copy& copy : copies) {
    if (!SyncDirectory(copy.maildir + "/new")) {
      *error = ErrnoText("cannot flush " + copy.maildir + "/new");
      return undo();
    }
  }
  return true;
}

}  // namespace vorlyn::smtpd
