// Greeting analysis: what is wrong with a HELO or EHLO line, as one short verdict text.
// Plain functions of their arguments and the own-address list (fixed after start-up): any
// thread may call them.
#ifndef VORLYN_EVENTS_GREETING_H_
#define VORLYN_EVENTS_GREETING_H_

#include <string>
#include <string_view>

namespace vorlyn::events {

// greeting: the command line with its two-character line end. Empty when nothing is wrong.
// An "[IPv6:...]" literal is compared with the client and the own addresses in canonical form.
std::string AnalyzeGreeting(std::string_view greeting, std::string_view client_ip,
                            bool pbl_listed, bool submission_port);
// Whether text is one of the server's own public addresses: IPv4 by plain text comparison,
// IPv6 (text with a ":") in canonical form, whichever way it is written.
bool IsOwnAddress(std::string_view text);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_GREETING_H_
