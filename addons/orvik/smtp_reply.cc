/*
 * Judges a reply line by line, carrying the line count, the code and the last verdict from one
 * call to the next, so lines must come in order.
 */
#include "addons/orvik/smtp_reply.h"

namespace vorlyn::orvik {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ReplyParser::State ReplyParser::Feed(std::string_view line) {
  // Only kMore lets another line in: one after kDone turns a finished reply bad, and kBad stays
  // bad.
  if (state_ != State::kMore) return state_ = State::kBad;
  if (line.size() > kMaxReplyLine || ++lines_ > kMaxReplyLines) return state_ = State::kBad;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Codes run from 200 to 599 (RFC 5321 4.2); 1yz is never a reply to a client.
  if (line.size() < 3 || line[0] < '2' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2])) {
    return state_ = State::kBad;
  }
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (lines_ > 1 && code != code_) return state_ = State::kBad;
  code_ = code;
  if (line.size() == 3 || line[3] == ' ') return state_ = State::kDone;
  if (line[3] == '-') return state_ = State::kMore;
  return state_ = State::kBad;
}

}  // namespace vorlyn::orvik
