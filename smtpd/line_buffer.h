// Frames the bytes a client sends into lines. A line ends at LF; a line whose LF has no CR
// before it is reported as such, so that the session can refuse bare line ends. A line longer
// than the limit is dropped as it arrives (the buffer never holds more than the limit and one
// read) and reported once when its end comes, as over-long when it ends in CR LF and as a bare
// line end when it does not (so that no "." line after it can end a message's data). One
// session's object; not locked.
#ifndef VORLYN_SMTPD_LINE_BUFFER_H_
#define VORLYN_SMTPD_LINE_BUFFER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::smtpd {

class LineBuffer {
 public:
  enum class Status {
    kNeedMore,       // no whole line yet
    kLine,           // *line holds the line without its CR LF
    kBareLineFeed,   // *line holds the line without its LF; no CR came before the LF (empty
                     // for a line longer than max_length, which was dropped)
    kTooLong,        // a line longer than max_length (line end included) ended in CR LF; it
                     // was dropped
  };

  void Append(std::string_view bytes);
  // Takes the next line if a whole one is buffered.
  Status Next(size_t max_length, std::string* line);
  // Bytes received and not yet taken.
  size_t pending() const { return buffer_.size() - pos_; }

 private:
  void Compact();

  std::string buffer_;
  size_t pos_ = 0;
  bool discarding_ = false;  // inside a line that is already too long
  bool dropped_cr_ = false;  // the last byte dropped of that line was a CR
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_LINE_BUFFER_H_
