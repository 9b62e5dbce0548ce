/*
 * Builds timestamped lines and appends them to log files or standard error. Both logs follow the
 * same path: the text is made printable and the whole line is assembled in a local string, then
 * the lock is taken just for the write and the flush, so lines from different threads do not mix.
 * SessionLog hands out sinks that either share its one file and its mutex or own a file and a
 * mutex each. Open comes before OpenSession, which relies on the mode and path stored there.
 */
#include "hostkit/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "hostkit/reply_text.h"

namespace vorlyn::hostkit {
namespace {

// The logs hold envelope addresses, subjects and logins: made readable by the owner and the
// group only from the moment they exist.
std::FILE* OpenLogFile(const std::string& path) {
  // The mode counts only when the file is created, and the umask can narrow it further; an
  // existing file keeps its permissions. O_CLOEXEC keeps the descriptor out of programs the server
  // executes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "a");
  // When fdopen fails the descriptor still belongs to this function. On success fclose() closes it
  // together with the stream.
  if (!file) ::close(fd);
  return file;
}

}  // namespace

std::string LocalTimestamp() {
  std::string out;
  AppendLocalTimestamp(out);
  return out;
}

void AppendLocalTimestamp(std::string& out) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  // Every log line asks for the time, and localtime_r takes a lock that all threads share: each
  // thread keeps the text of the last second it formatted and converts once a second.
  thread_local std::time_t cached_second = -1;
  thread_local char cached[20];  // "YYYY-MM-DD HH:MM:SS"
  char text[64];
  const char* date = cached;
  size_t length = 19;
  // Two lines in the same second on one thread share the cached text, and just the milliseconds
  // are worked out anew.
  if (seconds != cached_second) {
    std::tm tm{};
    localtime_r(&seconds, &tm);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    length = std::strlen(text);
    date = text;
    if (length == 19) {  // a year past 9999 is not cached: its text is longer
      std::memcpy(cached, text, 20);
      cached_second = seconds;
    }
  }
  out.append(date, length);
  out.push_back('.');
  // Three digits with leading zeros: 7 ms gives 0, 0, 7 and so ".007"; 45 ms gives ".045".
  out.push_back(static_cast<char>('0' + ms / 100));
  out.push_back(static_cast<char>('0' + ms / 10 % 10));
  out.push_back(static_cast<char>('0' + ms % 10));
}

void AppendSessionLine(std::string& out, std::string_view tag, char kind, std::string_view text) {
  AppendLocalTimestamp(out);
  out.append(tag);
  out.push_back(kind);
  out.push_back(' ');
  AppendPrintable(out, text, 2048);
  out.push_back('\n');
}

bool IsJournalStream(int fd, const char* journal_stream) {
  if (journal_stream == nullptr) return false;
  uintmax_t device = 0, inode = 0;
  int used = 0;
  // %n stores how many characters were read and is not counted in sscanf's result, hence 2. For
  // "8:123x" used is 5, where the 'x' stands instead of the terminator, so the value is refused;
  // "8:" converts one number and is refused too.
  if (std::sscanf(journal_stream, "%" SCNuMAX ":%" SCNuMAX "%n", &device, &inode, &used) != 2 ||
      journal_stream[used] != '\0') {
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<uintmax_t>(st.st_dev) == device && static_cast<uintmax_t>(st.st_ino) == inode;
}

int SyslogLevel(int32_t priority) {
  // A lower priority number is more serious, and values between the named ones fall to the next
  // level up in number: 10 and below give 3, 11 to 15 give 5, 16 to 20 give 6, the rest 7.
  if (priority <= HostLog::kPriorityFailure) return 3;
  if (priority <= HostLog::kPrioritySuccess) return 5;
  if (priority <= HostLog::kPriorityInfo) return 6;
  return 7;
}

// ---- HostLog ----------------------------------------------------------------------------

HostLog::~HostLog() {
  if (file_) std::fclose(file_);
}

bool HostLog::Open(const std::string& path, bool to_stderr, std::string* error) {
  // The new file is opened before the old one is closed, so after a failure the log goes on
  // writing to the old file. The to_stderr choice takes effect even then.
  std::FILE* file = OpenLogFile(path);
  std::lock_guard<std::mutex> lock(mu_);
  to_stderr_ = to_stderr;
  if (!file) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  if (file_) std::fclose(file_);
  file_ = file;
  return true;
}

void HostLog::UseJournalForm(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  journal_form_ = on;
}

void HostLog::Write(int32_t category, int32_t priority, std::string_view text) {
  // Printable() leaves no line break, so each entry stays one line. (Appended piece by piece:
  // a literal in front of a temporary string draws a false -Wrestrict from GCC 12 at -O3.)
  std::string entry = "[";
  entry.append(std::to_string(category)).append("/").append(std::to_string(priority));
  entry.append("] ");
  AppendPrintable(entry, text, 2048);
  entry.append("\n");
  std::string line;
  // 24 is the 23 characters of the timestamp and the blank after it.
  line.reserve(24 + entry.size());
  AppendLocalTimestamp(line);
  line.append(" ").append(entry);
  std::lock_guard<std::mutex> lock(mu_);
  if (file_) {
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }
  // With no file open, lines go to standard error whatever to_stderr_ says, so messages from
  // before Open() are not lost.
  if (to_stderr_ || !file_) {
    if (journal_form_) {
      std::string journal = "<";
      journal.append(std::to_string(SyslogLevel(priority))).append(">").append(entry);
      std::fputs(journal.c_str(), stderr);
    } else {
      std::fputs(line.c_str(), stderr);
    }
  }
}

// ---- SessionLog -------------------------------------------------------------------------

class SessionLog::SharedSink : public SessionLog::Sink {
 public:
  // Holds a reference to the log and uses its mutex and file, so the SessionLog must outlive the
  // sinks. For session 42 the tag is " [42] ", which gives "<time> [42] < text".
  SharedSink(SessionLog& log, uint32_t id) : log_(log), tag_(" [" + std::to_string(id) + "] ") {}
  void Write(char kind, std::string_view text) override {
    std::string line;
    line.reserve(48 + text.size());
    AppendSessionLine(line, tag_, kind, text);
    std::lock_guard<std::mutex> lock(log_.mu_);
    if (!log_.file_) return;
    std::fputs(line.c_str(), log_.file_);
    std::fflush(log_.file_);
  }

 private:
  SessionLog& log_;
  const std::string tag_;
};

class SessionLog::FileSink : public SessionLog::Sink {
 public:
  // Takes ownership of file, which may be null: the sink then accepts lines and drops them.
  explicit FileSink(std::FILE* file) : file_(file) {}
  ~FileSink() override {
    if (file_) std::fclose(file_);
  }
  void Write(char kind, std::string_view text) override {
    std::string line;
    line.reserve(32 + text.size());
    AppendSessionLine(line, " ", kind, text);
    std::lock_guard<std::mutex> lock(mu_);
    if (!file_) return;
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
  }

 private:
  std::mutex mu_;
  std::FILE* file_;  // Guarded by mu_.
};

SessionLog::~SessionLog() {
  if (file_) std::fclose(file_);
}

bool SessionLog::Open(Mode mode, const std::string& path, std::string* error) {
  // The mode and path are stored without the lock, and OpenSession reads them without it, so Open
  // must finish before other threads ask for sessions.
  mode_ = mode;
  path_ = path;
  if (mode == Mode::kFilePerSession) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // create_directories returns false for a folder that already exists, so the error code and the
    // folder itself are tested instead of its result.
    if (ec || !std::filesystem::is_directory(path)) {
      if (error) *error = "cannot create the folder " + path;
      return false;
    }
    return true;
  }
  std::FILE* file = OpenLogFile(path);
  if (!file) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (file_) std::fclose(file_);
  file_ = file;
  return true;
}

std::unique_ptr<SessionLog::Sink> SessionLog::OpenSession(uint32_t id) {
  if (mode_ == Mode::kSingleFile) return std::make_unique<SharedSink>(*this, id);
  // Cuts the milliseconds and replaces the blank and colons: session 7 at 07:08:09 gets a name
  // ending in "-07-08-09-7.log". The file is opened for appending, so the same number within the
  // same second continues the same file.
  std::string stamp = LocalTimestamp().substr(0, 19);
  for (char& c : stamp) {
    if (c == ' ' || c == ':') c = '-';
  }
  const std::string file_name = path_ + "/" + stamp + "-" + std::to_string(id) + ".log";
  return std::make_unique<FileSink>(OpenLogFile(file_name));
}

}  // namespace vorlyn::hostkit
