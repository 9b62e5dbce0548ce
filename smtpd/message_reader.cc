#include "smtpd/message_reader.h"

#include <utility>

namespace vorlyn::smtpd {
namespace {

// A header field's first line: a name of printable characters other than the colon, then
// the colon.
bool IsFieldStart(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= 32 || c >= 127) return false;
  }
  return true;
}

}  // namespace

void MessageReader::SetFault(Fault fault) {
  if (fault_ == Fault::kNone) fault_ = fault;
  message_.clear();
  message_.shrink_to_fit();
}

std::string MessageReader::TakeField() {
  std::string field = std::move(fields_.front());
  fields_.pop_front();
  return field;
}

void MessageReader::FlushField() {
  if (!field_.empty()) fields_.push_back(std::move(field_));
  field_.clear();
}

void MessageReader::TakeHeaderLine(std::string_view text) {
  if (text.empty()) {
    FlushField();
    in_header_ = false;
  } else if ((text.front() == ' ' || text.front() == '\t') && !field_.empty()) {
    const size_t room = kMaxFieldLength - field_.size();
    field_.append(text.substr(0, room));
  } else if (IsFieldStart(text)) {
    FlushField();
    field_.assign(text.substr(0, kMaxFieldLength));
  } else {
    // Not a header line: the body begins here, without the blank line.
    FlushField();
    in_header_ = false;
  }
}

bool MessageReader::Take(LineBuffer::Status status, std::string_view text) {
  const bool ended_well = status == LineBuffer::Status::kLine;
  if (ended_well && last_ended_well_ && text == ".") {
    FlushField();
    return true;
  }
  // An over-long line was dropped unseen: its end (CR LF; the buffer reports one that ends in
  // a bare LF as such) counts as a proper one, so that the usual CR LF "." CR LF after it ends
  // the data.
  last_ended_well_ = ended_well || status == LineBuffer::Status::kTooLong;
  if (status == LineBuffer::Status::kTooLong) {
    SetFault(Fault::kLineTooLong);
    return false;
  }
  if (status == LineBuffer::Status::kBareLineFeed ||
      text.find('\r') != std::string_view::npos) {
    SetFault(Fault::kBareLineEnd);
  }
  if (text.find('\0') != std::string_view::npos) SetFault(Fault::kNul);
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  size_ += text.size() + 2;
  if (size_ > max_size_) SetFault(Fault::kTooBig);
  if (fault_ != Fault::kNone) {
    FlushField();
    in_header_ = false;
    fields_.clear();
    return false;
  }
  if (in_header_) TakeHeaderLine(text);
  message_.append(text);
  message_.push_back('\n');
  return false;
}

}  // namespace vorlyn::smtpd
