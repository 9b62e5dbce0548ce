// The check of one recipient address against its domain's primary mail server. First the
// verification greeting "HELO <our name> VRFY <address>", which a primary server running the
// plug-in answers with 421 (a known address) or 501 (an unknown one); a server that greets
// back normally gets a recipient callout on the same connection: MAIL FROM:<>, RCPT TO, QUIT.
// A refusal of RCPT TO that is not about the mailbox (refusal_subject.h) is asked again on a
// new connection with a plain greeting, and never decides against the address by itself.
// No shared state: any number of threads may check at once.
#ifndef VORLYN_ADDONS_ORVIK_PRIMARY_CHECK_H_
#define VORLYN_ADDONS_ORVIK_PRIMARY_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "addons/orvik/verify_settings.h"

namespace vorlyn::orvik {

// The answers of CheckAddress; the plug-in reads the first digit as the verdict character.
inline constexpr int16_t kAddressKnown = 0;     // 421 to the greeting, 250/251 to RCPT
inline constexpr int16_t kNoVerdict = 1;        // no answer about the address: acceptable
inline constexpr int16_t kAddressRefused = 6;   // another 5xx about the mailbox to RCPT
inline constexpr int16_t kAddressDeferred = 7;  // 4xx about the mailbox to RCPT
inline constexpr int16_t kAddressUnknown = 8;   // 501 to the greeting, 550/551/553 to RCPT
                                                // about the mailbox

// The verdict character of an answer: the first character of its decimal text.
char VerdictCharacter(int16_t code);

// Asks the primary server `server` (a host name or address, or a name with an override in
// the settings) about `address` (with or without its angle brackets). An address or server
// name that could change the command lines is refused without a connection. Whenever no
// answer about the address was had, the result is kNoVerdict and *failure says why; it is
// left empty otherwise.
int16_t CheckAddress(std::string_view server, std::string_view address,
                     const VerifySettings& settings, std::string* failure);

}  // namespace vorlyn::orvik

#endif  // VORLYN_ADDONS_ORVIK_PRIMARY_CHECK_H_
