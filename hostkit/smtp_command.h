// Parsing of SMTP command lines: the verb and its argument, and the paths and parameters of
// MAIL FROM and RCPT TO. Pure functions over their arguments; safe from any thread. They
// accept only what the server can pass on safely: printable ASCII, no line ends, no NUL.
#ifndef VORLYN_HOSTKIT_SMTP_COMMAND_H_
#define VORLYN_HOSTKIT_SMTP_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::hostkit {

enum class Verb {
  kUnknown,
  kHelo,
  kEhlo,
  kMail,
  kRcpt,
  kData,
  kRset,
  kNoop,
  kQuit,
  kVrfy,
  kExpn,
  kHelp,
  kAuth,
  kStartTls,
};

struct Command {
  Verb verb = Verb::kUnknown;
  std::string_view argument;  // the text after the verb and its blank, trimmed
};

// line: one command line without its CR LF.
Command ParseCommand(std::string_view line);

// The longest path the server takes, brackets included (RFC 5321 4.5.3.1.3).
constexpr size_t kMaxPathLength = 256;

// A checked path: the address without its angle brackets, lower-case nothing. Empty for the
// null path "<>".
struct PathResult {
  bool ok = false;
  std::string address;
  std::string_view rest;  // what follows the closing bracket
  const char* error = nullptr;  // reply text when !ok
};

// text begins at the "<" (blanks before it are skipped). allow_null: MAIL FROM's "<>".
PathResult ParsePath(std::string_view text, bool allow_null);

struct MailFrom {
  bool ok = false;
  std::string address;      // "" for the null sender
  int64_t size = -1;        // SIZE=, -1 when not given
  bool eight_bit = false;   // BODY=8BITMIME
  const char* error = nullptr;  // the whole reply line when !ok
};

// argument: ParseCommand's argument of MAIL ("FROM:<a@b> SIZE=10").
MailFrom ParseMailFrom(std::string_view argument);

struct RcptTo {
  bool ok = false;
  std::string address;
  const char* error = nullptr;
};

// argument: ParseCommand's argument of RCPT ("TO:<a@b>"). "<Postmaster>" without a domain is
// accepted, as RFC 5321 asks.
RcptTo ParseRcptTo(std::string_view argument);

// The one reading of an address text that the server's checks and the host services share:
// the path in angle brackets (the first "<" outside a quoted string; a source route dropped)
// or, without brackets, the whole trimmed text as a mailbox or a bare local name. The result
// is the mailbox with its domain in lower case and a quoted local part unquoted where the
// quotes change nothing ("\"demo\"@x" is demo@x); local parts compare without regard to case,
// as the users file does. Empty for the null path "<>"; nullopt when the text is not an
// address.
std::optional<std::string> CanonicalMailbox(std::string_view text);

// A domain or address literal as HELO/EHLO, or a path's domain, may give it.
bool IsValidDomain(std::string_view domain);

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_SMTP_COMMAND_H_
