// The texts that orvik puts on an SMTP command line, checked before any connection: an
// address (sent once, in angle brackets) and a server or greeting name. Anything that could
// end a command line early or add a word to it is refused. Pure functions.
#ifndef VORLYN_ADDONS_ORVIK_ADDRESS_TEXT_H_
#define VORLYN_ADDONS_ORVIK_ADDRESS_TEXT_H_

#include <string>
#include <string_view>

namespace vorlyn::orvik {

// True for a non-empty text with no blank, control character (CR, LF, NUL, TAB and the rest
// below 33) or DEL.
bool IsSafeToken(std::string_view text);

// The address as it goes on the command line: "<" + address + ">", with one pair of brackets
// the caller may have put around it taken off first. False (and *out untouched) for an empty
// address, one that is not a safe token, or one that holds another "<" or ">".
bool BracketedAddress(std::string_view address, std::string* out);

// The address without one surrounding pair of brackets and upper-cased in the ANSI code page:
// the cache's key, so "<X@Y>" and "x@y" are one entry.
std::string AddressKey(std::string_view address);

// ASCII upper case; other bytes unchanged.
std::string AsciiUpper(std::string_view text);

}  // namespace vorlyn::orvik

#endif  // VORLYN_ADDONS_ORVIK_ADDRESS_TEXT_H_
