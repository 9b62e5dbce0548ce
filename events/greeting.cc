#include "events/greeting.h"

#include <vector>

#include "settings/settings.h"
#include "support/ip_address.h"
#include "support/text.h"

namespace vorlyn::events {
namespace {

constexpr std::string_view kNoHostname = "No hostname in SMTP greeting";
// A host name that begins with one of these is reported.
constexpr std::string_view kSuspiciousFirst = "$&(-.@_";

constexpr std::string_view kIPv6Tag = "IPv6:";

// The tag is case-insensitive, as every keyword of the protocol.
bool IsIPv6Tag(std::string_view address) {
  return address.size() >= kIPv6Tag.size() &&
         support::UpperCaseStr(support::Widen(address.substr(0, kIPv6Tag.size()))) == u"IPV6:";
}

// An "[IPv6:...]" literal, compared in canonical form: the same address may be written in
// several ways. One that cannot be read never matches the client.
std::string AnalyzeIPv6Literal(std::string_view text, std::string_view client_ip,
                               bool pbl_listed) {
  support::IPv6Bytes address;
  if (!support::ParseIPv6(text, &address)) return "Mismatching numeric host";
  const std::string literal = support::FormatIPv6(address);
  if (IsOwnAddress(literal)) return "Forged IP";
  if (literal != support::CanonicalAddress(client_ip)) return "Mismatching numeric host";
  if (!pbl_listed) return "Numeric host found";
  return {};
}

std::string AnalyzeLiteral(std::string_view host, std::string_view client_ip, bool pbl_listed,
                           bool submission_port) {
  const size_t close = host.find(']');
  if (close == std::string_view::npos) return "Broken numeric host";
  if (submission_port) return {};
  // Whatever follows the first ']' is ignored.
  const std::string_view address = host.substr(1, close - 1);
  if (IsIPv6Tag(address)) {
    return AnalyzeIPv6Literal(address.substr(kIPv6Tag.size()), client_ip, pbl_listed);
  }
  if (IsOwnAddress(address)) return "Forged IP";
  if (address != client_ip) return "Mismatching numeric host";
  if (!pbl_listed) return "Numeric host found";
  return {};
}

std::string AnalyzeName(std::string_view host, bool pbl_listed, bool submission_port) {
  if (kSuspiciousFirst.find(host.front()) != std::string_view::npos) {
    return "Suspicious hostname (" + std::string(host) + ")";
  }
  if (IsOwnAddress(host)) return "Forged IP";
  if (submission_port || pbl_listed) return {};
  if (host.find('.') == std::string_view::npos) return "Unqualified hostname";
  if (support::EndsWithUpper(host, ".LOCAL") || support::EndsWithUpper(host, ".LOCALDOMAIN")) {
    return "Non-public hostname";
  }
  return {};
}

}  // namespace

std::string AnalyzeGreeting(std::string_view greeting, std::string_view client_ip, bool pbl_listed,
                            bool submission_port) {
  if (greeting.size() < 8) return std::string(kNoHostname);
  // Only the case of "lo" in "helo" / "ehlo" decides.
  if (greeting.substr(2, 2) == "lo") return "Suspicious greeting";
  const size_t blank = greeting.find(' ');
  if (blank == std::string_view::npos) return std::string(kNoHostname);
  // The last two characters are the line end, whatever they hold.
  const size_t end = greeting.size() - 2;
  const size_t start = blank + 1;
  const std::string_view host =
      support::TrimView(start < end ? greeting.substr(start, end - start) : std::string_view());
  if (host.empty()) return std::string(kNoHostname);
  if (host.front() == '[') return AnalyzeLiteral(host, client_ip, pbl_listed, submission_port);
  return AnalyzeName(host, pbl_listed, submission_port);
}

bool IsOwnAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    // The own list holds IPv6 addresses in canonical form.
    const std::string canonical = support::CanonicalAddress(text);
    return !canonical.empty() && settings::OwnAddressesContain(support::Widen(canonical));
  }
  if (text.size() < 7) return false;
  return settings::OwnAddressesContain(text);
}

}  // namespace vorlyn::events
