/*
 * Parses setting integers from narrow or UTF-16 text through one template, so both overloads
 * accept the same syntax. The digits gather in a 64-bit magnitude, and sign and range are applied
 * at the end.
 */
#include "support/setting_int.h"

#include <cstddef>

namespace vorlyn::support {
namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

template <typename Char>
bool Parse(std::basic_string_view<Char> text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or hex prefix without digits, and blank text, end here.
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    // A char of 0x80 or above becomes a code that matches no digit.
    char16_t c = static_cast<char16_t>(text[i]);
    int digit = hex ? HexDigit(c) : (c >= u'0' && c <= u'9' ? c - u'0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checked after each digit, so the next multiplication cannot overflow 64 bits however long
    // the text is.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  uint32_t bits;
  if (hex) {
    bits = static_cast<uint32_t>(magnitude);
    // Negation wraps modulo 2^32: "-$10" gives 0xFFFFFFF0, which is -16.
    if (negative) bits = 0u - bits;
  } else {
    // The negative side reaches one further, to admit -2147483648.
    if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    bits = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
  }
  *value = static_cast<int32_t>(bits);
  return true;
}

}  // namespace

bool ParseSettingInt(std::u16string_view text, int32_t* value) { return Parse(text, value); }
bool ParseSettingInt(std::string_view text, int32_t* value) { return Parse(text, value); }

}  // namespace vorlyn::support
