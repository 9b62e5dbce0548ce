// Base64 as SMTP AUTH uses it (RFC 4648, with padding). Pure functions; safe from any thread.
#ifndef VORLYN_SMTPD_BASE64_H_
#define VORLYN_SMTPD_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::smtpd {

std::string Base64Encode(std::string_view bytes);
// Strict: the alphabet, padding only at the end, length a multiple of four; nullopt else.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_BASE64_H_
