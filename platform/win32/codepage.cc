/*
 * Converts text between the system's ANSI code page and UTF-16, and upper-cases UTF-16. Both
 * conversions call the system twice, first for the size and then for the text, and return an empty
 * string when the sizing call fails.
 */
#include "platform/codepage.h"

#include <windows.h>

namespace vorlyn::platform {
namespace {

bool IsLead(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsTrail(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  // A surrogate pair is one character: it becomes one '?' (the converter would give two).
  std::u16string units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The four units 'a', D83D, DE00, 'b' become "a?b". The bounds check keeps a lead at the very
    // end from reading past the text; an unpaired surrogate is passed on unchanged.
    if (IsLead(text[i]) && i + 1 < text.size() && IsTrail(text[i + 1])) {
      units.push_back(u'?');
      ++i;
    } else {
      units.push_back(text[i]);
    }
  }
  const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
  const int size = static_cast<int>(units.size());
  // No "best fit": a character the code page cannot hold becomes '?', not a look-alike.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const int n = WideCharToMultiByte(CP_ACP, flags, wide, size, nullptr, 0, "?", nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide, size, out.data(), n, "?", nullptr);
  return out;
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  if (!out.empty()) {
    // Works in place, unit by unit, so the length never changes.
    CharUpperBuffW(reinterpret_cast<wchar_t*>(out.data()), static_cast<DWORD>(out.size()));
  }
  return out;
}

}  // namespace vorlyn::platform
