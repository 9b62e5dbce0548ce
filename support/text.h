// Text and system helpers over UTF-16 and ANSI text. Pure functions; safe from any thread.
#ifndef VORLYN_SUPPORT_TEXT_H_
#define VORLYN_SUPPORT_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::support {

// Upper-cased with the simple Unicode mapping; the length never changes.
std::u16string UpperCaseStr(std::u16string_view text);
// Without leading and trailing characters of code 32 or less.
std::u16string TrimStr(std::u16string_view text);
std::string TrimStr(std::string_view text);
std::u16string IntToStrDec(int32_t value);
// True when a file (not a directory) of that name exists.
bool FileExists(const std::string& path);
// The system's message for the code, without trailing blanks, line breaks and periods.
std::u16string SysErrorText(int code);
// Local date and time as days since 1899-12-30 with the time as fraction.
double NowLocal();
// Whole seconds since 1970-01-01: (value - 25569) * 86400, cut toward zero.
int64_t DateTimeToUnix(double value);
// Copies at most size - 1 characters and a NUL; writes nothing when size is 0.
// The text with CR, LF and NUL replaced by a blank, so that it cannot end a reply, note, log
// line or header line early.
std::string SingleLine(std::string_view text);
void StrToBuffer(std::string_view text, char* buffer, size_t size);

// The lines of a text, each without its LF or CR LF; a last line without one counts too.
std::vector<std::string_view> SplitLines(std::string_view text);

// ANSI (the system code page) and UTF-16, one character for one.
std::u16string Widen(std::string_view text);
std::string Narrow(std::u16string_view text);

// Plain ASCII: every byte below 0x80. Such a text means the same in every ANSI code page, and
// only its letters a to z change when it is upper-cased, so the helpers below and the callers
// that test this first work on its bytes and skip the code-page round trip.
bool IsAscii(std::string_view text);
// The view without leading and trailing characters of code 32 or less.
std::string_view TrimView(std::string_view text);
// Narrow(UpperCaseStr(Widen(text))), at the cost of one copy when the text is plain ASCII.
std::string UpperCaseAnsi(std::string_view text);
// Whether Widen(ansi) == wide, without widening when ansi is plain ASCII.
bool EqualsWide(std::string_view ansi, std::u16string_view wide);
// Whether UpperCaseStr(Widen(text)) ends with suffix, or begins with prefix (ASCII capitals
// and punctuation).
bool EndsWithUpper(std::string_view text, std::string_view suffix);
bool StartsWithUpper(std::string_view text, std::string_view prefix);
// The text with A to Z made a to z and every other byte left as it is: the case folding of
// host names, mail addresses and header field names, which are compared without case.
std::string LowerAscii(std::string_view text);
void LowerAsciiInPlace(std::string& text);
// Whether part occurs in text, A to Z matching a to z (an empty part always does).
bool ContainsLowerAscii(std::string_view text, std::string_view part);

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_TEXT_H_
