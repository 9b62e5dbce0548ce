// Enhanced mail system status codes (RFC 3463) at the start of an SMTP reply's text:
// "class.subject.detail", class 2, 4 or 5, subject and detail of one to three digits, then a
// blank or the end of the text. Pure functions; safe from any thread.
#ifndef VORLYN_SUPPORT_ENHANCED_STATUS_H_
#define VORLYN_SUPPORT_ENHANCED_STATUS_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorlyn::support {

struct EnhancedStatus {
  int class_digit = 0;  // 2, 4 or 5
  int subject = 0;      // 1 addressing, 2 mailbox, 3 mail system, 5 protocol, 7 policy, ...
  int detail = 0;
  size_t length = 0;    // characters of the code in the text, without the blank after it
};

// The code that text (a reply line's text, after the reply code and its separator) begins
// with, or nothing.
std::optional<EnhancedStatus> LeadingEnhancedStatus(std::string_view text);

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_ENHANCED_STATUS_H_
