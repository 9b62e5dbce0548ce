#include "smtpd/line_buffer.h"

namespace vorlyn::smtpd {

void LineBuffer::Append(std::string_view bytes) {
  Compact();
  buffer_.append(bytes);
}

void LineBuffer::Compact() {
  if (pos_ == 0) return;
  buffer_.erase(0, pos_);
  pos_ = 0;
}

LineBuffer::Status LineBuffer::Next(size_t max_length, std::string* line) {
  const size_t lf = buffer_.find('\n', pos_);
  if (lf == std::string::npos) {
    if (pending() > max_length) {
      // Too long already: drop what came so far and remember to drop the rest up to its LF.
      discarding_ = true;
      dropped_cr_ = buffer_.back() == '\r';
      pos_ = buffer_.size();
      Compact();
    }
    return Status::kNeedMore;
  }
  const size_t length = lf + 1 - pos_;  // line end included
  // The CR may have gone with the part of an over-long line dropped before its LF came.
  const bool has_cr = lf > pos_ ? buffer_[lf - 1] == '\r' : discarding_ && dropped_cr_;
  if (discarding_ || length > max_length) {
    discarding_ = false;
    pos_ = lf + 1;
    if (!has_cr) {
      line->clear();
      return Status::kBareLineFeed;
    }
    return Status::kTooLong;
  }
  line->assign(buffer_, pos_, length - (has_cr ? 2 : 1));
  pos_ = lf + 1;
  return has_cr ? Status::kLine : Status::kBareLineFeed;
}

}  // namespace vorlyn::smtpd
