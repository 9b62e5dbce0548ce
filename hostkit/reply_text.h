// Reply lines built from what an event handler left in the record's Reply buffer: one line of
// printable ASCII with a 4xx or 5xx code, never longer than an SMTP reply line may be. Pure
// functions; safe from any thread.
#ifndef VORLYN_HOSTKIT_REPLY_TEXT_H_
#define VORLYN_HOSTKIT_REPLY_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::hostkit {

// The longest reply line sent, without its CR LF (RFC 5321 4.5.3.1.5: 512 with it).
constexpr size_t kMaxReplyLength = 510;

// The reply text found in buffer (up to its first NUL, at most size bytes) made safe: CR, LF
// and other control characters become blanks, bytes outside printable ASCII become '?', blanks
// at both ends are removed, the text is cut to kMaxReplyLength. Empty when nothing is left.
std::string CleanReply(const char* buffer, size_t size);

// A refusal line: the handler's reply when it left one (with fallback_code put in front when
// it does not begin with a 4xx or 5xx code), else fallback.
std::string RefusalReply(const char* buffer, size_t size, std::string_view fallback_code,
                         std::string_view fallback);

// Client text quoted in a log line or a header: printable ASCII kept, other bytes as \xNN,
// cut to max characters.
std::string Printable(std::string_view text, size_t max = 512);
// The same, appended to out.
void AppendPrintable(std::string& out, std::string_view text, size_t max = 512);

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_REPLY_TEXT_H_
