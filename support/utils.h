// Utils: the millisecond clock, the string hash, split helpers, the IPv4 parser and the
// private-address test. Built into both libraries; StartUtils() runs once when a library
// loads, before its other units. Everything else works only on its arguments and is safe
// from any thread.
#ifndef VORLYN_SUPPORT_UTILS_H_
#define VORLYN_SUPPORT_UTILS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::support {

using TStringArray = std::vector<std::u16string>;

// Binds the millisecond clock and local time, then sets ExceptionMode from the marker file
// "vorlyn.exception" in the current directory.
void StartUtils();

// Milliseconds from an arbitrary origin, never going backwards.
uint64_t GetTickCount64();
// True when "vorlyn.exception" existed when StartUtils() ran.
bool ExceptionMode();

// h := rotl(h, 2) XOR unit, over the UTF-16 units; "" gives 0, "abc" gives 2043.
uint32_t StrHash(std::u16string_view text);

std::u16string StrBefore(std::u16string_view text, std::u16string_view delimiter);
std::u16string StrAfter(std::u16string_view text, std::u16string_view delimiter);
// head := the text before the first delimiter; text keeps what follows it (or becomes empty).
void SplitFirst(std::u16string& text, std::u16string_view delimiter, std::u16string& head);
// SplitFirst, then head and rest trimmed.
void SplitTrim(std::u16string& text, std::u16string_view delimiter, std::u16string& head);
// The trimmed pieces; "" gives one empty piece.
TStringArray SplitToArray(std::u16string_view text, std::u16string_view delimiter);

// Four pieces at ".", each an integer in the setting syntax, folded as a * 256 + b with
// 32-bit wrap-around. Text after the fourth piece is ignored.
bool ParseIPv4(std::u16string_view text, uint32_t* address);
// True for private, reserved and unreadable addresses; text with a ":" is read as IPv6
// (support/ip_address.h).
bool IsPrivateAddress(std::u16string_view text);

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_UTILS_H_
