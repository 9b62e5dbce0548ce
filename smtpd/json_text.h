// JSON string literals for the admin page's data: quotes, backslashes and control characters
// escaped, valid UTF-8 kept, each byte of a broken UTF-8 sequence replaced by U+FFFD. Pure
// function; safe from any thread.
#ifndef VORLYN_SMTPD_JSON_TEXT_H_
#define VORLYN_SMTPD_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace vorlyn::smtpd {

// The text as a JSON string, with its quotes.
std::string JsonString(std::string_view utf8);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_JSON_TEXT_H_
