/*
 * Converts between Windows-1252 and UTF-16 through one table, and upper-cases UTF-16 character by
 * character. Both conversions fetch the table from CodePage(), which builds it on the first call;
 * after that it is constant and needs no lock.
 */
#include "platform/codepage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <array>
#include <unordered_map>

namespace vorlyn::platform {
namespace {

// Windows-1252 both ways, built once from ICU's converter table.
class Windows1252 {
 public:
  Windows1252() {
    // Every byte starts as its own value; just 0x80 to 0x9F can change below, and they too keep
    // that value if the converter does not open.
    for (int b = 0; b < 256; ++b) to_wide_[b] = static_cast<char16_t>(b);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("windows-1252", &status);
    if (U_SUCCESS(status)) {
      for (int b = 0x80; b < 0xA0; ++b) {
        const char byte = static_cast<char>(b);
        UChar out[4];
        UErrorCode s = U_ZERO_ERROR;
        ucnv_reset(cnv);
        int32_t n = ucnv_toUChars(cnv, out, 4, &byte, 1, &s);
        // Bytes the code page leaves undefined keep their own value, as on Windows.
        if (U_SUCCESS(s) && n == 1 && out[0] != 0xFFFD && out[0] != 0x1A) {
          to_wide_[b] = out[0];
        }
      }
      ucnv_close(cnv);
    }
    // The reverse map holds just the bytes that moved: 0x80 became U+20AC, so U+20AC leads back to
    // 0x80. FromWide handles the bytes that map to themselves without it.
    for (int b = 0x80; b < 0xA0; ++b) {
      if (to_wide_[b] != b) from_wide_[to_wide_[b]] = static_cast<char>(b);
    }
  }

  char16_t ToWide(unsigned char b) const { return to_wide_[b]; }

  char FromWide(char16_t c) const {
    // U+0081 passes, as byte 0x81 maps to itself. U+0080 does not, since byte 0x80 means U+20AC;
    // it falls through to the map, is not found there and becomes '?'.
    if (c < 0x100 && (c < 0x80 || c >= 0xA0 || to_wide_[c] == c)) return static_cast<char>(c);
    auto it = from_wide_.find(c);
    return it == from_wide_.end() ? '?' : it->second;
  }

 private:
  std::array<char16_t, 256> to_wide_{};
  std::unordered_map<char16_t, char> from_wide_;
};

const Windows1252& CodePage() {
  // A function-local static is initialized once even when several threads arrive together.
  static const Windows1252 table;
  return table;
}

}  // namespace

std::u16string AnsiToWide(std::string_view text) {
  const Windows1252& cp = CodePage();
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = cp.ToWide(static_cast<unsigned char>(text[i]));
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  const Windows1252& cp = CodePage();
  std::string out(text.size(), '\0');
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
    } else if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      ++i;  // a pair is one character the code page cannot hold
      out[n++] = '?';
    } else {
      out[n++] = cp.FromWide(c);
    }
  }
  // Each surrogate pair took two units but wrote one byte, so n can be below the size allotted.
  out.resize(n);
  return out;
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    char16_t c = out[i];
    // ASCII maps without a table lookup; it is nearly all that mail headers hold.
    if (c < 0x80) {
      if (c >= u'a' && c <= u'z') out[i] = static_cast<char16_t>(c - (u'a' - u'A'));
      continue;
    }
    if (U16_IS_LEAD(c) && i + 1 < out.size() && U16_IS_TRAIL(out[i + 1])) {
      UChar32 cp = U16_GET_SUPPLEMENTARY(c, out[i + 1]);
      UChar32 up = u_toupper(cp);
      // A mapping is stored just when it fills the same number of units, which keeps the length
      // unchanged.
      if (U16_LENGTH(up) == 2) {
        out[i] = U16_LEAD(up);
        out[i + 1] = U16_TRAIL(up);
      }
      ++i;
      continue;
    }
    UChar32 up = u_toupper(c);
    if (U16_LENGTH(up) == 1) out[i] = static_cast<char16_t>(up);
  }
  return out;
}

}  // namespace vorlyn::platform
