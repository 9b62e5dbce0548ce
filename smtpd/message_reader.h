// Takes the lines of a message after DATA: ends it at the "." line, undoes the dot-stuffing,
// keeps the message with LF line ends up to the size limit (or hands it out piece by piece), and hands out each header field
// unfolded (continuation lines joined, line ends removed) once the field is complete. Faults
// (a bare CR or LF, a NUL, an over-long line, too many bytes) are remembered; the message is
// read to its end all the same so that the session stays in step. One session's object.
#ifndef VORLYN_SMTPD_MESSAGE_READER_H_
#define VORLYN_SMTPD_MESSAGE_READER_H_

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "smtpd/line_buffer.h"

namespace vorlyn::smtpd {

class MessageReader {
 public:
  enum class Fault { kNone, kTooBig, kLineTooLong, kBareLineEnd, kNul };

  // The longest unfolded header field handed out; a longer one is cut.
  static constexpr size_t kMaxFieldLength = 8192;

  explicit MessageReader(size_t max_size) : max_size_(max_size) {}

  // Takes one framed line. Returns true at the end of the data: a "." line with CR LF after a
  // line that also ended in CR LF.
  bool Take(LineBuffer::Status status, std::string_view text);

  // Completed header fields not yet taken, oldest first.
  bool HasField() const { return !fields_.empty(); }
  std::string TakeField();

  // The message as kept: its lines with LF line ends (empty when a fault other than none
  // occurred that discards the content).
  const std::string& message() const { return message_; }
  // Moves the text kept since the last call into *out (its old content goes), so that the
  // message can be written out while it arrives instead of growing here.
  void TakeText(std::string* out) {
    out->clear();
    out->swap(message_);
  }
  // The message's size as sent (dot-stuffing undone, CR LF line ends), also past the limit.
  size_t size() const { return size_; }
  Fault fault() const { return fault_; }

 private:
  void SetFault(Fault fault);
  void FlushField();
  void TakeHeaderLine(std::string_view text);

  size_t max_size_;
  std::string message_;
  size_t size_ = 0;
  Fault fault_ = Fault::kNone;
  bool in_header_ = true;
  bool last_ended_well_ = true;  // the previous line ended in CR LF
  std::string field_;            // the header field being collected
  std::deque<std::string> fields_;
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_MESSAGE_READER_H_
