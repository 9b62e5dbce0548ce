/*
 * Builds the reply for a refusing verdict out of one cleaned line of text. ReplyForVerdict cuts
 * the code, then an enhanced code if there is one, off its front, fills gaps from the defaults,
 * and doubles '%' last; Line() joins the pieces again and halves the doubled signs for the logs.
 */
#include "milter/milter_reply.h"

#include "abi/host_interface.h"
#include "hostkit/reply_text.h"

namespace vorlyn::milter {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "d.ddd.ddd" at the start of text, as RFC 3463 writes it: its length, 0 when there is none.
size_t EnhancedCodeLength(std::string_view text) {
  size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    const size_t start = i;
    while (i < text.size() && IsDigit(text[i]) && i - start < 3) ++i;
    if (i == start || (part == 0 && i - start != 1)) return 0;
    if (part < 2) {
      if (i >= text.size() || text[i] != '.') return 0;
      ++i;
    }
  }
  // The third number must end at a blank or at the end of the text: "5.7.1 Go" gives 5, while
  // "5.7.1x" gives 0 and stays text.
  return i == text.size() || text[i] == ' ' ? i : 0;
}

std::string EscapePercent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::string MilterReply::Line() const {
  std::string line = code + " " + xcode + " ";
  for (size_t i = 0; i < text.size(); ++i) {
    line += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return line;
}

MilterReply ReplyForVerdict(int32_t verdict, const char* buffer, size_t size,
                            std::string_view fallback, std::string_view default_xcode) {
  const std::string fallback_code(fallback.substr(0, 3));
  std::string line = hostkit::RefusalReply(buffer, size, fallback_code, fallback);
  MilterReply reply;
  reply.code = line.substr(0, 3);
  // The min keeps a line shorter than three characters from making substr throw.
  std::string_view rest = std::string_view(line).substr(std::min<size_t>(3, line.size()));
  if (!rest.empty() && (rest[0] == ' ' || rest[0] == '-')) rest.remove_prefix(1);
  const size_t xlen = EnhancedCodeLength(rest);
  reply.xcode = std::string(xlen ? rest.substr(0, xlen) : default_xcode);
  if (reply.xcode.empty()) reply.xcode = "5.7.1";
  if (xlen) {
    rest.remove_prefix(xlen);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  }
  // Must come before the class is copied: "554 5.7.1 Go" with -2 becomes 421 first, then 4.7.1.
  if (verdict == kVerdictDrop || verdict == kVerdictDropBlacklist) reply.code = "421";
  // The enhanced code's class is the reply's.
  reply.xcode[0] = reply.code[0];
  std::string text(rest);
  if (text.empty()) text = reply.code[0] == '4' ? "Try again later" : "Refused";
  reply.text = EscapePercent(text);
  return reply;
}

}  // namespace vorlyn::milter
