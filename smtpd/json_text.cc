/*
 * Turns bytes into a quoted JSON string. JsonString walks the input and asks SequenceLength how
 * many bytes form the next character; 0 means broken UTF-8, and one byte is then replaced. So the
 * output is valid UTF-8 whatever comes in.
 */
#include "smtpd/json_text.h"

#include <cstdio>

namespace vorlyn::smtpd {
namespace {

// The length of the valid UTF-8 sequence at the start of text, 0 when it is not one.
size_t SequenceLength(std::string_view text) {
  // Where char is signed, a byte such as 0xC3 would be negative and fail the range tests below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  unsigned int code;
  if (lead < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they are left out here and the
  // later overlong test needs only lengths 3 and 4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond U+10FFFF are not valid.
  if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
      (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  while (!utf8.empty()) {
    const unsigned char c = static_cast<unsigned char>(utf8[0]);
    const size_t length = SequenceLength(utf8);
    if (length == 0) {
      out += "\\ufffd";
      // Only one byte is skipped, so a good character right after a broken one is still found.
      utf8.remove_prefix(1);
      continue;
    }
    if (length > 1) {
      out.append(utf8.substr(0, length));
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
    utf8.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace vorlyn::smtpd
