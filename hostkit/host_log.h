// The server's logs. HostLog: one file (and standard error) for the server and the plug-ins'
// WriteLogEntry, each line with the local time, category and priority. When standard error is
// the journal's stream (a service started by systemd), its lines carry a syslog priority
// prefix "<N>" instead of the time, and the journal keeps one entry per line. SessionLog: the lines
// about SMTP sessions (the dialogue, notes and logged events), either in one file with the
// session number on each line or in one file per session. Internally locked; any thread may
// write. Texts are written as plain text; control characters are shown as \xNN.
#ifndef VORLYN_HOSTKIT_HOST_LOG_H_
#define VORLYN_HOSTKIT_HOST_LOG_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlyn::hostkit {

// Local time as "YYYY-MM-DD hh:mm:ss.mmm".
std::string LocalTimestamp();
// The same, appended to out.
void AppendLocalTimestamp(std::string& out);
// One session-log line appended to out: the local time, tag, kind, a blank, the text made
// printable (at most 2,048 characters) and a line end.
void AppendSessionLine(std::string& out, std::string_view tag, char kind, std::string_view text);

// True when fd is the stream that journal_stream (the JOURNAL_STREAM variable systemd sets,
// "device:inode") names. False for null, a malformed value or another file.
bool IsJournalStream(int fd, const char* journal_stream);

// The syslog level of a plug-in priority: failure 3 (err), success 5 (notice), information 6,
// detail and finer 7 (debug).
int SyslogLevel(int32_t priority);

class HostLog {
 public:
  // Categories and priorities as the plug-ins use them.
  static constexpr int32_t kCategoryGeneral = 10;
  static constexpr int32_t kPriorityFailure = 10;
  static constexpr int32_t kPrioritySuccess = 15;
  static constexpr int32_t kPriorityInfo = 20;
  static constexpr int32_t kPriorityDetail = 25;

  HostLog() = default;
  ~HostLog();
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // Appends to path from now on; false (and *error) when it cannot be opened. Until then and
  // when to_stderr is set, lines go to standard error.
  bool Open(const std::string& path, bool to_stderr, std::string* error);
  // Standard error's lines in the journal's form: "<level>[category/priority] text".
  void UseJournalForm(bool on);
  void Write(int32_t category, int32_t priority, std::string_view text);
  // Server lines: category 10.
  void Info(std::string_view text) { Write(kCategoryGeneral, kPriorityInfo, text); }
  void Failure(std::string_view text) { Write(kCategoryGeneral, kPriorityFailure, text); }

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::FILE* file_ = nullptr;
  bool to_stderr_ = true;
  bool journal_form_ = false;
};

class SessionLog {
 public:
  enum class Mode { kSingleFile, kFilePerSession };

  // The log of one session. Writes are locked, so a plug-in may call from any thread.
  class Sink {
   public:
    virtual ~Sink() = default;
    // kind: '<' client line, '>' server reply, 'N' note, 'E' logged event, '-' server remark.
    virtual void Write(char kind, std::string_view text) = 0;
  };

  SessionLog() = default;
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // path: the file (single) or the folder (per session, created when missing).
  bool Open(Mode mode, const std::string& path, std::string* error);
  // A sink for session number id; never null (a sink that drops lines when files fail).
  std::unique_ptr<Sink> OpenSession(uint32_t id);

 private:
  class SharedSink;
  class FileSink;

  Mode mode_ = Mode::kSingleFile;
  std::string path_;
  std::mutex mu_;
  // Guarded by mu_.
  std::FILE* file_ = nullptr;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_HOST_LOG_H_
