/*
 * Collects each mail session's log lines in a buffer of its own and passes them in blocks to one
 * shared file descriptor. Two locks are taken in a fixed order: the sink's, which guards its
 * buffer, then the journal's inside Append, which guards the descriptor. Sinks hold a plain
 * reference to the journal and still use it in their destructor, so the journal must outlive them.
 */
#include "milter/session_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostkit/host_log.h"

namespace vorlyn::milter {

namespace {
constexpr size_t kFlushAt = 16 * 1024;
}  // namespace

class SessionJournal::Sink : public hostkit::SessionLog::Sink {
 public:
  Sink(SessionJournal& journal, uint32_t id) : journal_(journal), tag_(" [" + std::to_string(id) + "] ") {}
  ~Sink() override { Flush(); }
  void Write(char kind, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    hostkit::AppendSessionLine(pending_, tag_, kind, text);
    if (pending_.size() >= kFlushAt) {
      journal_.Append(pending_);
      pending_.clear();
    }
  }

 private:
  void Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!pending_.empty()) journal_.Append(pending_);
    pending_.clear();
  }

  SessionJournal& journal_;
  const std::string tag_;
  std::mutex mu_;
  std::string pending_;  // Guarded by mu_.
};

SessionJournal::~SessionJournal() {
  if (fd_ >= 0) close(fd_);
}

bool SessionJournal::Open(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // The new file is already open here, so a failed call leaves an earlier descriptor in use, and
  // no Append can see the switch halfway.
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return true;
}

std::unique_ptr<hostkit::SessionLog::Sink> SessionJournal::OpenSession(uint32_t id) {
  return std::make_unique<Sink>(*this, id);
}

void SessionJournal::Append(const std::string& text) {
  // Held over the whole loop, so that another sink's block cannot land between the partial writes
  // of this one.
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the session's lines, never the session
    done += static_cast<size_t>(n);
  }
}

}  // namespace vorlyn::milter
