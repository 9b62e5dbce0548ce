#include "admin/ansi_utf8.h"

#include <unicode/ustring.h>

#include <climits>

#include "platform/codepage.h"

namespace vorlyn::admin {

// The code page goes through the plug-in's own table (platform/codepage.h), so the admin page
// shows a byte exactly as the plug-in reads it; ICU does the UTF-8 side.

std::string AnsiToUtf8(std::string_view ansi) {
  if (ansi.size() > INT32_MAX / 3) return std::string();
  const std::u16string wide = platform::AnsiToWide(ansi);
  // One UTF-16 unit of the code page is at most three UTF-8 bytes.
  std::string out(wide.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, wide.data(),
              static_cast<int32_t>(wide.size()), &status);
  if (U_FAILURE(status)) return std::string();
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  if (utf8.size() > INT32_MAX) return std::string();
  // Every byte gives at most one UTF-16 unit, except a four-byte sequence, which gives two.
  std::u16string wide(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Each broken sequence (its longest well-formed start) becomes one '?'.
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), u'?', nullptr, &status);
  if (U_FAILURE(status)) return std::string();
  wide.resize(static_cast<size_t>(length));
  // Characters outside the code page (surrogate pairs too) become '?'.
  return platform::WideToAnsi(wide);
}

}  // namespace vorlyn::admin
