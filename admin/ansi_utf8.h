// Texts between the plug-in's ANSI code page (Windows-1252) and the admin page's UTF-8: the
// dialog's texts go out as UTF-8 and the administrator's edits come back as ANSI. Pure
// functions; safe from any thread.
#ifndef VORLYN_ADMIN_ANSI_UTF8_H_
#define VORLYN_ADMIN_ANSI_UTF8_H_

#include <string>
#include <string_view>

namespace vorlyn::admin {

// Every byte becomes its Windows-1252 character in UTF-8.
std::string AnsiToUtf8(std::string_view ansi);
// Characters the code page cannot hold, and broken UTF-8 sequences, become '?'.
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_ANSI_UTF8_H_
