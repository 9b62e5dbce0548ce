// The milter's session log: one file, each line "time [session] kind text". A session's lines
// are kept together and written in one write when the session ends (or once they pass 16
// KiB), so a busy mail server's sessions cost one write each and do not interleave line by
// line. Internally locked; any libmilter thread may write.
#ifndef VORLYN_MILTER_SESSION_JOURNAL_H_
#define VORLYN_MILTER_SESSION_JOURNAL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hostkit/host_log.h"

namespace vorlyn::milter {

class SessionJournal {
 public:
  SessionJournal() = default;
  ~SessionJournal();
  SessionJournal(const SessionJournal&) = delete;
  SessionJournal& operator=(const SessionJournal&) = delete;

  // Appends to path (made mode 0640); false and *error when it cannot be opened. Without a
  // file, lines are dropped.
  bool Open(const std::string& path, std::string* error);
  // The sink of one session; its lines reach the file when it is destroyed at the latest.
  std::unique_ptr<hostkit::SessionLog::Sink> OpenSession(uint32_t id);

 private:
  class Sink;
  void Append(const std::string& text);

  std::mutex mu_;
  int fd_ = -1;  // Guarded by mu_.
};

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_SESSION_JOURNAL_H_
