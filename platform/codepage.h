// The ANSI code page (Windows-1252 on Linux) to and from UTF-16, and upper-casing.
// Pure functions over their arguments; safe from any thread.
#ifndef VORLYN_PLATFORM_CODEPAGE_H_
#define VORLYN_PLATFORM_CODEPAGE_H_

#include <string>
#include <string_view>

namespace vorlyn::platform {

// Every byte becomes exactly one UTF-16 unit (the five bytes that Windows-1252 leaves
// undefined map to U+0081, U+008D, U+008F, U+0090 and U+009D, as the Windows converter does).
std::u16string AnsiToWide(std::string_view text);
// Every UTF-16 unit becomes one byte; a character the code page cannot hold becomes '?', and
// a surrogate pair becomes a single '?'.
std::string WideToAnsi(std::u16string_view text);
// Simple one-to-one Unicode upper-case mapping; the result has the same length.
std::u16string UpperCase(std::u16string_view text);

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_CODEPAGE_H_
