/*
 * Puts an enhanced status code into each line of a reply that should carry one. WithEnhancedCode
 * splits the reply at CR LF and hands each line to CodedLine, which reads the reply code, asks
 * EnhancedCodeFor for the matching enhanced code and builds the new line. An empty answer from
 * EnhancedCodeFor means that the line passes through unchanged. No state is kept between lines or
 * calls.
 */
#include "smtpd/enhanced_code.h"

#include "hostkit/reply_text.h"
#include "support/enhanced_status.h"

namespace vorlyn::smtpd {
namespace {

// Codes whose meaning depends on the command answered; "" in a column: the default column.
struct Row {
  int code;
  const char* mail;
  const char* rcpt;
  const char* auth;
  const char* otherwise;
};
// A code without a row still gets an answer from its first digit, so a row is needed only where
// "x.0.0" is too vague.
constexpr Row kTable[] = {
    {211, "", "", "", "2.0.0"},
    {214, "", "", "", "2.0.0"},
    {221, "", "", "", "2.0.0"},
    {235, "", "", "2.7.0", "2.0.0"},
    {250, "2.1.0", "2.1.5", "", "2.0.0"},
    {251, "", "2.1.5", "", "2.0.0"},
    {252, "", "", "", "2.0.0"},
    {421, "", "", "", "4.3.0"},
    {450, "", "", "", "4.2.0"},
    {451, "", "", "", "4.3.0"},
    {452, "4.3.1", "4.5.3", "", "4.3.1"},
    {454, "", "", "", "4.7.0"},
    {500, "", "", "", "5.5.2"},
    {501, "", "5.1.3", "5.7.0", "5.5.4"},
    {502, "", "", "", "5.5.1"},
    {503, "", "", "", "5.5.1"},
    {504, "", "", "", "5.5.4"},
    {535, "", "", "", "5.7.8"},
    {550, "", "5.1.1", "", "5.7.1"},
    {551, "", "", "", "5.7.1"},
    {552, "", "", "", "5.3.4"},
    {553, "5.1.7", "5.1.3", "", "5.1.0"},
    {554, "", "", "", "5.7.1"},
    {555, "", "", "", "5.5.4"},
};

// Returns 0 unless the line starts with three digits followed by a space, a hyphen or nothing.
// "5500 odd" gives 0, for which there is no enhanced code, so such a line stays as it is.
int ReplyCode(std::string_view line) {
  if (line.size() < 3) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
  return code;
}

std::string CodedLine(std::string_view line, ReplyTo to) {
  const int code = ReplyCode(line);
  const std::string_view enhanced = EnhancedCodeFor(code, to);
  if (enhanced.empty()) return std::string(line);
  std::string out(line.substr(0, 3));
  // The hyphen that marks a continued line is kept; a bare "550" gets a space so that the code can
  // follow.
  out += line.size() > 3 ? line[3] : ' ';
  std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
  if (support::LeadingEnhancedStatus(text)) {
    // Only the class digit is replaced, so that it agrees with the reply code: "550 4.2.2 Full"
    // becomes "550 5.2.2 Full".
    out += std::string(1, line[0]) + std::string(text.substr(1));
  } else {
    out += enhanced;
    if (!text.empty()) {
      out += ' ';
      out += text;
    }
  }
  // The inserted code can push a line over the limit, and then the end of the text is cut, not the
  // codes.
  if (out.size() > hostkit::kMaxReplyLength) out.resize(hostkit::kMaxReplyLength);
  return out;
}

}  // namespace

ReplyTo ReplyToVerb(hostkit::Verb verb) {
  switch (verb) {
    case hostkit::Verb::kHelo:
    case hostkit::Verb::kEhlo:
      return ReplyTo::kGreeting;
    case hostkit::Verb::kMail:
      return ReplyTo::kMail;
    case hostkit::Verb::kRcpt:
      return ReplyTo::kRcpt;
    case hostkit::Verb::kData:
      return ReplyTo::kData;
    case hostkit::Verb::kAuth:
      return ReplyTo::kAuth;
    default:
      return ReplyTo::kOther;
  }
}

std::string_view EnhancedCodeFor(int code, ReplyTo to) {
  if (to == ReplyTo::kGreeting) return {};
  const int klass = code / 100;
  // Replies such as 354 and 334 stop here, as do 0 and codes from 600 up.
  if (klass != 2 && klass != 4 && klass != 5) return {};
  for (const Row& row : kTable) {
    if (row.code != code) continue;
    const char* pick = to == ReplyTo::kMail   ? row.mail
                       : to == ReplyTo::kRcpt ? row.rcpt
                       : to == ReplyTo::kAuth ? row.auth
                                              : "";
    // For 550 the RCPT column gives "5.1.1"; the MAIL column is empty, so MAIL gets the default
    // "5.7.1", as DATA does for having no column.
    return *pick ? pick : row.otherwise;
  }
  return klass == 2 ? "2.0.0" : klass == 4 ? "4.0.0" : "5.0.0";
}

std::string WithEnhancedCode(std::string_view reply, ReplyTo to) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t end = reply.find("\r\n", start);
    // On the last line end is npos, and substr cuts the huge count down to what is left. After a
    // closing CR LF that is an empty piece, which adds nothing.
    out += CodedLine(reply.substr(start, end - start), to);
    if (end == std::string_view::npos) break;
    out += "\r\n";
    start = end + 2;
  }
  return out;
}

}  // namespace vorlyn::smtpd
