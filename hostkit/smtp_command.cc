/*
 * Parses SMTP command lines with their paths and parameters, and brings mailbox texts to one
 * comparable form. ParseCommand splits off the verb; ParseMailFrom and ParseRcptTo take the
 * argument, leave the path to ParsePath and then judge what it left in rest. CanonicalMailbox
 * builds on ParsePath too, but also takes bare names and text around the path. The parsers report
 * failure by an error line and set ok only once everything has passed.
 */
#include "hostkit/smtp_command.h"

#include <array>
#include <charconv>

namespace vorlyn::hostkit {
namespace {

// ASCII only and independent of the locale; bytes above 127 stay as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// atext of RFC 5322.
bool IsAtext(char c) {
  if (IsAlnum(c)) return true;
  constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  // The view does not include the literal's closing NUL, so a NUL byte is not accepted as atext.
  return kSpecials.find(c) != std::string_view::npos;
}

bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = 0;
  for (char c : text) {
    // Dots at either end were refused above; this catches an empty part in the middle, as in
    // "a..b".
    if (c == '.' && previous == '.') return false;
    if (c != '.' && !IsAtext(c)) return false;
    previous = c;
  }
  return true;
}

// A quoted local part: printable ASCII, with backslash pairs.
bool IsQuotedString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c > 126) return false;
    if (c == '\\') {
      // The character after a backslash must not be the closing quote. In the four characters "a\"
      // the backslash is at 2, and 2 + 2 reaches the size, so the text is refused.
      if (i + 2 >= text.size()) return false;
      const unsigned char next = static_cast<unsigned char>(text[++i]);
      if (next < 32 || next > 126) return false;
    } else if (c == '"') {
      return false;
    }
  }
  return true;
}

bool IsIPv4Literal(std::string_view text) {
  int parts = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + (text[digits] - '0');
      // Giving up at the fourth digit also keeps value below 1000.
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255) return false;
    ++parts;
    text.remove_prefix(digits);
    if (text.empty()) return parts == 4;
    if (text.front() != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

bool IsIPv6Literal(std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  for (char c : text) {
    if (!(IsAlnum(c) || c == ':' || c == '.')) return false;
  }
  // Requires a colon but does not check how the groups are arranged.
  return text.find(':') != std::string_view::npos;
}

bool IsDecimal(std::string_view text, int64_t* value) {
  // 18 digits fit in an int64_t, so from_chars cannot overflow and its result needs no check. On
  // false, value is left untouched.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::from_chars(text.data(), text.data() + text.size(), *value);
  return true;
}

// The first c at or after from that is not inside a quoted string (backslash pairs inside
// quotes included); npos when there is none.
size_t FindUnquoted(std::string_view text, size_t from, char c) {
  // Scanning starts as unquoted, so from must not lie inside a quoted string.
  bool quoted = false;
  for (size_t i = from; i < text.size(); ++i) {
    // Skips the escaped character as well, so that an escaped quote does not end the string.
    if (quoted && text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && text[i] == c) return i;
  }
  return std::string_view::npos;
}

constexpr const char* kBadPath = "501 Bad address syntax";

}  // namespace

Command ParseCommand(std::string_view line) {
  struct Name {
    std::string_view word;
    Verb verb;
  };
  static constexpr std::array<Name, 13> kNames = {{
      {"HELO", Verb::kHelo},
      {"EHLO", Verb::kEhlo},
      {"MAIL", Verb::kMail},
      {"RCPT", Verb::kRcpt},
      {"DATA", Verb::kData},
      {"RSET", Verb::kRset},
      {"NOOP", Verb::kNoop},
      {"QUIT", Verb::kQuit},
      {"VRFY", Verb::kVrfy},
      {"EXPN", Verb::kExpn},
      {"HELP", Verb::kHelp},
      {"AUTH", Verb::kAuth},
      {"STARTTLS", Verb::kStartTls},
  }};
  // Without a blank the whole line is the word and the argument stays empty. A tab does not end
  // the word.
  const size_t blank = line.find(' ');
  const std::string_view word = line.substr(0, blank);
  Command command;
  for (const Name& name : kNames) {
    // A word that matches no name leaves the verb at its default.
    if (EqualsNoCase(word, name.word)) command.verb = name.verb;
  }
  if (blank != std::string_view::npos) command.argument = TrimBlanks(line.substr(blank + 1));
  return command;
}

bool IsValidDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > 255) return false;
  if (domain.front() == '[') {
    if (domain.back() != ']') return false;
    // A text that starts with '[' and ends with ']' has at least two characters, so size() - 2
    // cannot wrap.
    std::string_view inner = domain.substr(1, domain.size() - 2);
    if (StartsNoCase(inner, "IPv6:")) return IsIPv6Literal(inner.substr(5));
    return IsIPv4Literal(inner);
  }
  size_t label = 0;
  // Goes one step past the end so that the last label is checked like the others; a trailing dot
  // leaves an empty label and fails.
  for (size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      if (label == 0 || label > 63) return false;
      // label is at least 1 here, so both indexes are inside the domain: for "ab.c" at i = 2 they
      // are 1 and 0, the ends of "ab".
      if (domain[i - 1] == '-' || domain[i - label] == '-') return false;
      label = 0;
      continue;
    }
    if (!IsAlnum(domain[i]) && domain[i] != '-') return false;
    ++label;
  }
  return true;
}

PathResult ParsePath(std::string_view text, bool allow_null) {
  PathResult result;
  // Set in advance so that the early returns below carry it; success resets it to null.
  result.error = kBadPath;
  text = TrimBlanks(text);
  if (text.empty() || text.front() != '<') return result;
  // The closing bracket: the first one outside a quoted local part.
  const size_t close = FindUnquoted(text, 1, '>');
  // close + 1 is the length of the path with both brackets.
  if (close == std::string_view::npos || close + 1 > kMaxPathLength) {
    if (close != std::string_view::npos) result.error = "501 Path too long";
    return result;
  }
  std::string_view inner = text.substr(1, close - 1);
  result.rest = text.substr(close + 1);
  if (inner.empty()) {
    // When allowed, "<>" succeeds with an empty address, and that is how callers recognize the
    // null path.
    if (!allow_null) return result;
    result.ok = true;
    result.error = nullptr;
    return result;
  }
  // An old source route ("@a,@b:user@c") is read and ignored (RFC 5321 4.1.2).
  if (inner.front() == '@') {
    const size_t colon = inner.find(':');
    if (colon == std::string_view::npos) return result;
    inner.remove_prefix(colon + 1);
  }
  const size_t at = inner.rfind('@');
  if (at == std::string_view::npos || at == 0) return result;
  const std::string_view local = inner.substr(0, at);
  const std::string_view domain = inner.substr(at + 1);
  if (local.size() > 64) {
    result.error = "501 Local part too long";
    return result;
  }
  if (!(IsDotAtom(local) || IsQuotedString(local)) || !IsValidDomain(domain)) return result;
  result.ok = true;
  result.error = nullptr;
  // The source route is gone, but case and quotes stay as the client wrote them.
  result.address = std::string(inner);
  return result;
}

MailFrom ParseMailFrom(std::string_view argument) {
  MailFrom mail;
  if (!StartsNoCase(argument, "FROM:")) {
    mail.error = "501 Syntax: MAIL FROM:<address>";
    return mail;
  }
  PathResult path = ParsePath(argument.substr(5), /*allow_null=*/true);
  if (!path.ok) {
    mail.error = path.error;
    return mail;
  }
  std::string_view rest = TrimBlanks(path.rest);
  if (!rest.empty() && path.rest.front() != ' ') {
    mail.error = "501 Bad address syntax";
    return mail;
  }
  while (!rest.empty()) {
    const size_t blank = rest.find(' ');
    const std::string_view param = rest.substr(0, blank);
    // Trimming the remainder lets several blanks stand between parameters without producing an
    // empty one.
    rest = blank == std::string_view::npos ? std::string_view() : TrimBlanks(rest.substr(blank));
    const size_t equals = param.find('=');
    // Without '=' the whole parameter is the key and the value is empty, so a bare "SIZE" fails in
    // IsDecimal.
    const std::string_view key = param.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : param.substr(equals + 1);
    if (EqualsNoCase(key, "SIZE")) {
      // When SIZE is given more than once, the last value stays.
      if (!IsDecimal(value, &mail.size)) {
        mail.error = "501 Bad SIZE parameter";
        return mail;
      }
    } else if (EqualsNoCase(key, "BODY")) {
      if (EqualsNoCase(value, "8BITMIME")) {
        mail.eight_bit = true;
      } else if (!EqualsNoCase(value, "7BIT")) {
        mail.error = "501 Bad BODY parameter";
        return mail;
      }
    } else if (EqualsNoCase(key, "AUTH")) {
      // RFC 4954 5: the server may ignore the submitter's identity; it is not trusted here.
      if (value.empty()) {
        mail.error = "501 Bad AUTH parameter";
        return mail;
      }
    } else {
      mail.error = "555 MAIL FROM parameter not recognized";
      return mail;
    }
  }
  mail.ok = true;
  // Handed over last, so a failed result carries no address.
  mail.address = std::move(path.address);
  return mail;
}

// nullopt means the form is wrong, and an empty string means the null path. Otherwise the result
// is the mailbox in lower case, without quotes it does not need. Line ends are trimmed too, so a
// raw command line can be passed in.
std::optional<std::string> CanonicalMailbox(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  // The opening bracket of the path: the first one outside a quoted string.
  const size_t open = FindUnquoted(text, 0, '<');
  std::string address;
  // With no opening bracket close is npos as well, which leaves inner empty and skips the first
  // branch below.
  const size_t close = open == std::string_view::npos ? open : FindUnquoted(text, open + 1, '>');
  const std::string_view inner = close == std::string_view::npos
                                     ? std::string_view()
                                     : text.substr(open + 1, close - open - 1);
  if (!inner.empty() && inner.find('@') == std::string_view::npos &&
      (IsDotAtom(inner) || IsQuotedString(inner))) {
    // A bare name in brackets, as "<Postmaster>" may come.
    address = std::string(inner);
  } else if (open != std::string_view::npos) {
    PathResult path = ParsePath(text.substr(open), /*allow_null=*/true);
    if (!path.ok) return std::nullopt;
    address = std::move(path.address);
  } else if (text.find('@') == std::string_view::npos) {
    // A bare local name (the postmaster, or a user of the first local domain).
    if (!IsDotAtom(text) && !IsQuotedString(text)) return std::nullopt;
    address = std::string(text);
  } else {
    // Appended, not "literal + temporary": GCC 12 at -O3 reports a false -Wrestrict on that.
    std::string bracketed = "<";
    bracketed.append(text);
    bracketed += '>';
    PathResult path = ParsePath(bracketed, /*allow_null=*/false);
    if (!path.ok || !path.rest.empty()) return std::nullopt;
    address = std::move(path.address);
  }
  if (address.empty()) return address;
  const size_t at = address.rfind('@');
  std::string local = address.substr(0, at == std::string::npos ? address.size() : at);
  if (local.size() >= 2 && local.front() == '"') {
    std::string plain;
    for (size_t i = 1; i + 1 < local.size(); ++i) {
      // A character is sure to follow, because IsQuotedString has already accepted this local
      // part.
      if (local[i] == '\\') ++i;
      plain.push_back(local[i]);
    }
    // Quotes go only when their content can stand without them: "al\ice" becomes alice, while a
    // name with a blank keeps its quoted form.
    if (IsDotAtom(plain)) local = std::move(plain);
  }
  std::string result = local + (at == std::string::npos ? "" : address.substr(at));
  // The local part is folded along with the domain, so Alice and alice count as one user.
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

RcptTo ParseRcptTo(std::string_view argument) {
  RcptTo rcpt;
  if (!StartsNoCase(argument, "TO:")) {
    rcpt.error = "501 Syntax: RCPT TO:<address>";
    return rcpt;
  }
  std::string_view text = TrimBlanks(argument.substr(3));
  // ParsePath insists on an '@', so the postmaster without a domain is accepted here, in any case.
  // The path is 12 characters long with its brackets.
  if (StartsNoCase(text, "<postmaster>")) {
    rcpt.address = "postmaster";
    text.remove_prefix(12);
  } else {
    PathResult path = ParsePath(text, /*allow_null=*/false);
    if (!path.ok) {
      rcpt.error = path.error;
      return rcpt;
    }
    rcpt.address = std::move(path.address);
    text = path.rest;
  }
  if (!TrimBlanks(text).empty()) {
    // The trimmed text is not empty, so front() is valid. A blank after the path points to a
    // parameter, none of which is supported here; anything else is stuck to the bracket.
    rcpt.error = text.front() == ' ' ? "555 RCPT TO parameter not recognized"
                                     : "501 Bad address syntax";
    // The address was stored before the rest was examined, so it is taken back on failure.
    rcpt.address.clear();
    return rcpt;
  }
  rcpt.ok = true;
  return rcpt;
}

}  // namespace vorlyn::hostkit
