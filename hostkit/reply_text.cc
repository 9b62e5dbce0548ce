/*
 * Turns bytes from a handler or a client into text that fits on one line. RefusalReply cleans the
 * buffer with CleanReply, then decides between the fallback, the text as it is and the text with a
 * code in front. AppendPrintable does the work of Printable and escapes odd bytes where CleanReply
 * replaces them.
 */
#include "hostkit/reply_text.h"

#include <algorithm>
#include <cstring>

namespace vorlyn::hostkit {
namespace {

bool IsRefusalCode(std::string_view text) {
  if (text.size() < 3) return false;
  if (text[0] != '4' && text[0] != '5') return false;
  if (text[1] < '0' || text[1] > '5' || text[2] < '0' || text[2] > '9') return false;
  // A longer text needs a blank after the digits: "550-x" does not count as coded and gets the
  // fallback code in front.
  return text.size() == 3 || text[3] == ' ';
}

}  // namespace

std::string CleanReply(const char* buffer, size_t size) {
  if (!buffer) return std::string();
  // strnlen stops at size, so a buffer without a NUL is not read past its end.
  std::string text(buffer, strnlen(buffer, size));
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) {
      c = ' ';
    } else if (u > 127) {
      c = '?';
    }
  }
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  text.erase(0, first);
  text.erase(text.find_last_not_of(' ') + 1);
  if (text.size() > kMaxReplyLength) text.resize(kMaxReplyLength);
  return text;
}

std::string RefusalReply(const char* buffer, size_t size, std::string_view fallback_code,
                         std::string_view fallback) {
  std::string text = CleanReply(buffer, size);
  // The fallback goes out as given, neither cleaned nor cut, so callers must pass a complete line.
  if (text.empty()) return std::string(fallback);
  if (!IsRefusalCode(text)) {
    text = std::string(fallback_code) + " " + text;
    // The code adds four characters to a text that may already be 510 long, hence the second cut.
    if (text.size() > kMaxReplyLength) text.resize(kMaxReplyLength);
  }
  return text;
}

std::string Printable(std::string_view text, size_t max) {
  std::string out;
  AppendPrintable(out, text, max);
  return out;
}

void AppendPrintable(std::string& out, std::string_view text, size_t max) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const size_t start = out.size();
  out.reserve(start + std::min(text.size(), max));
  size_t i = 0;
  while (i < text.size() && out.size() - start < max) {
    // The usual text is all printable: taken a run at a time.
    size_t run = i;
    // The index at which max would be reached if each byte from here were copied as one character.
    const size_t room = i + (max - (out.size() - start));
    while (run < text.size() && run < room) {
      const unsigned char u = static_cast<unsigned char>(text[run]);
      // The backslash is escaped too, so that \x0D in the output can only stand for a byte and not
      // for typed text.
      if (u < 32 || u >= 127 || u == '\\') break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size() || out.size() - start >= max) break;
    const unsigned char u = static_cast<unsigned char>(text[i++]);
    out += "\\x";
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 15]);
  }
}

}  // namespace vorlyn::hostkit
