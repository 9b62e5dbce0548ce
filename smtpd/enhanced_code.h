// RFC 3463 enhanced status codes on the server's replies (RFC 2034, ENHANCEDSTATUSCODES): a
// code chosen by the reply code, and for some codes by the command answered, goes in front of
// the text of every 2xx, 4xx and 5xx line that has none. The banner and the replies to HELO
// and EHLO get none. Pure functions; safe from any thread.
#ifndef VORLYN_SMTPD_ENHANCED_CODE_H_
#define VORLYN_SMTPD_ENHANCED_CODE_H_

#include <string>
#include <string_view>

#include "hostkit/smtp_command.h"

namespace vorlyn::smtpd {

// What a reply answers, as far as its enhanced code depends on it.
enum class ReplyTo { kGreeting, kMail, kRcpt, kData, kAuth, kOther };

// The ReplyTo of a reply to a command with this verb (HELO and EHLO: kGreeting).
ReplyTo ReplyToVerb(hostkit::Verb verb);

// The enhanced code for a reply code ("5.1.1"); empty for 1xx, 3xx and codes out of range.
std::string_view EnhancedCodeFor(int code, ReplyTo to);

// The reply (one line, or lines joined by CR LF) with the enhanced code after the reply code
// of each line that carries none. A code that a line brings keeps its subject and detail; its
// class is made that of the reply code. Lines stay within kMaxReplyLength.
std::string WithEnhancedCode(std::string_view reply, ReplyTo to);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_ENHANCED_CODE_H_
