/*
 * Converts text between the ANSI code page and UTF-8, with UTF-16 code units as the step between:
 * the platform calls map code page to UTF-16 and the code here handles the UTF-8 side. Encoding
 * goes unit by unit. Decoding checks each sequence strictly and puts a question mark for what it
 * cannot take, so neither direction reports an error.
 */
#include "smtpd/ansi_utf8.h"

#include "platform/codepage.h"

namespace vorlyn::smtpd {

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (char16_t u : platform::AnsiToWide(ansi)) {
    // The unit's size picks the length: 0xE9 becomes C3 A9 in two bytes, and 0x20AC becomes E2 82
    // AC in three.
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::u16string wide;
  wide.reserve(utf8.size());
  size_t i = 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
  while (i < utf8.size()) {
    const unsigned char lead = byte(i);
    size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    }
    // This bound must come before the loop, which reads up to length - 1 bytes past the lead.
    bool valid = length > 0 && i + length <= utf8.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF have well-formed bytes, so only the
    // decoded value reveals them.
    if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                  (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) {
      valid = false;
    }
    if (!valid) {
      wide += u'?';
      // Skips one byte only, so a good character right after a broken lead survives.
      ++i;
      continue;
    }
    // Outside the basic plane: a character no code page byte holds.
    wide += code > 0xFFFF ? u'?' : static_cast<char16_t>(code);
    i += length;
  }
  return platform::WideToAnsi(wide);
}

}  // namespace vorlyn::smtpd
