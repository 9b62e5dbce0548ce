// InlineDecode: decodes the MIME encoded words (RFC 2047) of a header line. Pure functions;
// safe from any thread.
//   - =?charset?B?...?= (Base64) and =?charset?Q?...?= (Q encoding), B and Q in either case;
//     the charset is any name or alias the converter library knows, in any letter case, with
//     an RFC 2231 language suffix ("*en") ignored.
//   - White space between two adjacent encoded words is dropped; adjacent words in the same
//     charset are converted together, so a character split across them comes out whole.
//   - A malformed word, or one in an unknown charset, stays exactly as written.
#ifndef VORLYN_TRACKER_INLINE_DECODE_H_
#define VORLYN_TRACKER_INLINE_DECODE_H_

#include <string>
#include <string_view>

namespace vorlyn::tracker {

std::u16string InlineDecode(std::u16string_view line);

// The ANSI-code-page form: the line is widened, decoded and narrowed again, with "?" for what
// the code page cannot hold. A decoded NUL also becomes "?", so that the result read as a
// NUL-terminated string is the whole decoded line.
std::string InlineDecodeAnsi(std::string_view line);

}  // namespace vorlyn::tracker

#endif  // VORLYN_TRACKER_INLINE_DECODE_H_
