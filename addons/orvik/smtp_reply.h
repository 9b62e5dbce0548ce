// Reading one SMTP reply line by line: "250 text" ends a reply, "250-text" continues it, and
// every line of one reply carries the same code. A line longer than 512 bytes with its line
// end, a line that does not start with a reply code, or a change of code in mid-reply makes
// the reply bad. One parser per reply; not shared between threads.
#ifndef VORLYN_ADDONS_ORVIK_SMTP_REPLY_H_
#define VORLYN_ADDONS_ORVIK_SMTP_REPLY_H_

#include <cstddef>
#include <string_view>

namespace vorlyn::orvik {

// The longest reply line, line end included.
inline constexpr size_t kMaxReplyLine = 512;
// The most lines one reply may have.
inline constexpr int kMaxReplyLines = 100;

class ReplyParser {
 public:
  enum class State { kMore, kDone, kBad };

  // Takes the next line, with or without its line end (CR LF or LF).
  State Feed(std::string_view line);
  // The reply's code, once Feed returned kDone.
  int code() const { return code_; }

 private:
  int code_ = 0;
  int lines_ = 0;
  State state_ = State::kMore;
};

}  // namespace vorlyn::orvik

#endif  // VORLYN_ADDONS_ORVIK_SMTP_REPLY_H_
