#include "addons/orvik/primary_check.h"

#include "addons/orvik/address_text.h"
#include "addons/orvik/refusal_subject.h"
#include "addons/orvik/smtp_client.h"
#include "support/enhanced_status.h"

namespace vorlyn::orvik {
namespace {

// The reply to the verification greeting: the primary server's plug-in answers it, and closes
// the connection, with 421 for a known address and 501 for any other, both with this text.
// A server without the plug-in may answer 501 to the unusual greeting as a plain syntax error;
// only the plug-in's own reply text makes a 501 mean "unknown".
constexpr int kGreetingKnown = 421;
constexpr int kGreetingUnknown = 501;
constexpr std::string_view kGreetingAnswerText = "Closing connection";

// Stands, inside this file, for "a refusal that was not about the mailbox came after the
// verification greeting": ask again on a new connection with a plain greeting.
constexpr int16_t kAskPlainly = -1;

// The reply text without a leading enhanced status code.
std::string_view WithoutEnhancedCode(std::string_view text) {
  if (const auto status = support::LeadingEnhancedStatus(text)) {
    text.remove_prefix(status->length);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return text;
}

// A step of the dialogue: the command, then its reply's code (and text when asked for).
bool Exchange(SmtpClient& client, const std::string& command, int* code, std::string* failure,
              std::string* text = nullptr) {
  return client.Send(command, failure) && client.ReadReply(code, failure, text);
}

// Ends a dialogue politely; its outcome changes nothing.
void Quit(SmtpClient& client) {
  std::string ignored;
  int code = 0;
  Exchange(client, "QUIT\r\n", &code, &ignored);
}

std::string Unexpected(const char* step, int code) {
  return std::string(step) + " answered " + std::to_string(code);
}

// The verdict in a reply to RCPT TO. A refusal decides only when it is about the mailbox;
// any other one is asked about again with a plain greeting when it followed the verification
// greeting (it may be that greeting, refused late, that the server objects to), and otherwise
// says nothing about the address.
int16_t RecipientVerdict(int code, std::string_view text, std::string_view address,
                         bool plain_greeting, std::string* failure) {
  if (code == 250 || code == 251) return kAddressKnown;
  if (code < 400 || code > 599) {
    *failure = Unexpected("RCPT TO", code);
    return kNoVerdict;
  }
  switch (ReadRefusal(code, text, address)) {
    case RefusalSubject::kMailbox:
      if (code == 550 || code == 551 || code == 553) return kAddressUnknown;
      return code >= 500 ? kAddressRefused : kAddressDeferred;
    case RefusalSubject::kGreeting:
      if (!plain_greeting) return kAskPlainly;
      *failure = Unexpected("RCPT TO", code) + ", a refusal of our greeting";
      return kNoVerdict;
    case RefusalSubject::kUnclear:
      break;
  }
  if (!plain_greeting) return kAskPlainly;
  *failure = Unexpected("RCPT TO", code) + ", not about the address";
  return kNoVerdict;
}

// One connection to the primary server: the banner, the greeting (the verification greeting
// unless plain_greeting), and the callout when the server greets back normally.
int16_t AskOnce(const std::string& host, uint16_t port, const std::string& bracketed,
                const VerifySettings& settings, bool plain_greeting, std::string* failure) {
  SmtpClient client(settings.timeout);
  if (!client.Connect(host, port, failure)) return kNoVerdict;
  int code = 0;
  if (!client.ReadReply(&code, failure)) return kNoVerdict;
  if (code != 220) {
    *failure = Unexpected("the connection", code);
    Quit(client);
    return kNoVerdict;
  }

  const std::string plain = "HELO " + settings.helo_name + "\r\n";
  std::string text;
  if (plain_greeting) {
    if (!Exchange(client, plain, &code, failure)) return kNoVerdict;
  } else {
    if (!Exchange(client, "HELO " + settings.helo_name + " VRFY " + bracketed + "\r\n", &code,
                  failure, &text)) {
      return kNoVerdict;
    }
    if (code == kGreetingKnown) return kAddressKnown;
    if (code == kGreetingUnknown && WithoutEnhancedCode(text) == kGreetingAnswerText) {
      return kAddressUnknown;
    }
    if (code >= 400 && code <= 599) {
      // A server without the plug-in refusing the unusual greeting: greet plainly on the same
      // connection and ask the usual way.
      plain_greeting = true;
      if (!Exchange(client, plain, &code, failure)) return kNoVerdict;
    }
  }
  if (code != 250) {
    *failure = Unexpected("HELO", code);
    Quit(client);
    return kNoVerdict;
  }

  // A normal greeting: the server does not answer verification greetings, so ask it whether
  // it would take mail for the address.
  if (!Exchange(client, "MAIL FROM:<>\r\n", &code, failure)) return kNoVerdict;
  if (code != 250) {
    Quit(client);
    // The null sender refused after the verification greeting may be that greeting refused late.
    if (!plain_greeting && code >= 400 && code <= 599) return kAskPlainly;
    *failure = Unexpected("MAIL FROM", code);
    return kNoVerdict;
  }
  if (!Exchange(client, "RCPT TO:" + bracketed + "\r\n", &code, failure, &text)) {
    return kNoVerdict;
  }
  const int16_t verdict = RecipientVerdict(code, text, bracketed, plain_greeting, failure);
  Quit(client);
  return verdict;
}

}  // namespace

char VerdictCharacter(int16_t code) { return std::to_string(code)[0]; }

int16_t CheckAddress(std::string_view server, std::string_view address,
                     const VerifySettings& settings, std::string* failure) {
  failure->clear();
  if (!IsSafeToken(server)) {
    *failure = "server name refused: empty, or holds blanks or control characters";
    return kNoVerdict;
  }
  std::string bracketed;
  if (!BracketedAddress(address, &bracketed)) {
    *failure = "address refused: empty, or holds blanks, control characters or brackets";
    return kNoVerdict;
  }

  std::string host;
  uint16_t port = settings.port;
  if (const ServerOverride* target = FindServerOverride(settings, server)) {
    host = target->host;
    if (target->port) port = *target->port;
  } else if (server.size() > 2 && server.front() == '[' && server.back() == ']') {
    host = std::string(server.substr(1, server.size() - 2));  // an address literal
  } else {
    host = std::string(server);
  }

  const int16_t verdict = AskOnce(host, port, bracketed, settings, false, failure);
  if (verdict != kAskPlainly) return verdict;
  const int16_t plain = AskOnce(host, port, bracketed, settings, true, failure);
  if (!failure->empty()) *failure = "after a plain greeting: " + *failure;
  return plain;
}

}  // namespace vorlyn::orvik
