#include "addons/orvik/primary_check.h"

#include "addons/orvik/address_text.h"
#include "addons/orvik/smtp_client.h"

namespace vorlyn::orvik {
namespace {

// The reply to the verification greeting: the primary server's plug-in answers it, and closes
// the connection, with 421 for a known address and 501 for any other, both with this text.
// A server without the plug-in may answer 501 to the unusual greeting as a plain syntax error;
// only the plug-in's own reply text makes a 501 mean "unknown".
constexpr int kGreetingKnown = 421;
constexpr int kGreetingUnknown = 501;
constexpr std::string_view kGreetingAnswerText = "Closing connection";

// The verdict in a reply to RCPT TO; kNoVerdict for a code that says nothing about the
// address.
int16_t RecipientVerdict(int code) {
  switch (code) {
    case 250:
    case 251:
      return kAddressKnown;
    case 550:
    case 551:
    case 553:
      return kAddressUnknown;
    default:
      break;
  }
  if (code >= 500 && code <= 599) return kAddressRefused;
  if (code >= 400 && code <= 499) return kAddressDeferred;
  return kNoVerdict;
}

// A step of the dialogue: the command, then its reply's code.
bool Exchange(SmtpClient& client, const std::string& command, int* code, std::string* failure) {
  return client.Send(command, failure) && client.ReadReply(code, failure);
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

}  // namespace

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

  SmtpClient client(settings.timeout);
  if (!client.Connect(host, port, failure)) return kNoVerdict;
  int code = 0;
  if (!client.ReadReply(&code, failure)) return kNoVerdict;
  if (code != 220) {
    *failure = Unexpected("the connection", code);
    Quit(client);
    return kNoVerdict;
  }

  std::string text;
  if (!client.Send("HELO " + settings.helo_name + " VRFY " + bracketed + "\r\n", failure) ||
      !client.ReadReply(&code, failure, &text)) {
    return kNoVerdict;
  }
  if (code == kGreetingKnown) return kAddressKnown;
  if (code == kGreetingUnknown) {
    if (text == kGreetingAnswerText) return kAddressUnknown;
    // Not the plug-in's answer: greet plainly and ask the usual way.
    if (!Exchange(client, "HELO " + settings.helo_name + "\r\n", &code, failure)) {
      return kNoVerdict;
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
    *failure = Unexpected("MAIL FROM", code);
    Quit(client);
    return kNoVerdict;
  }
  if (!Exchange(client, "RCPT TO:" + bracketed + "\r\n", &code, failure)) return kNoVerdict;
  const int16_t verdict = RecipientVerdict(code);
  if (verdict == kNoVerdict) *failure = Unexpected("RCPT TO", code);
  Quit(client);
  return verdict;
}

}  // namespace vorlyn::orvik
