/*
 * Decides whether an address is a local mailbox. The macro readers turn the server's mailer and
 * host texts into a verdict; CurrentRecipient stores such a verdict for its thread, and Lookup
 * consults it before the domain set. Addresses are cut to their bare form and lower-cased on both
 * sides, so they compare as equal strings.
 */
#include "milter/local_mailbox.h"

#include <cstring>

#include "support/text.h"

namespace vorlyn::milter {
namespace {

struct Current {
  bool set = false;
  std::string address;  // lower case
  RecipientClass cls = RecipientClass::kUnknown;
};
thread_local Current t_current;

// lower must already be in lower case. A shorter text stops the loop, since its terminating zero
// differs from the wanted letter.
bool EqualsLower(const char* text, std::string_view lower) {
  for (char want : lower) {
    char c = *text++;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want) return false;
  }
  return *text == '\0';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The check of host[5] keeps "5.1.10" from passing as "5.1.1".
bool StatusIsNoSuchUser(const char* host) {
  // Postfix gives the enhanced status of its refusal; "5.1.1" is a bad destination mailbox.
  return host && std::strncmp(host, "5.1.1", 5) == 0 && (host[5] == '\0' || host[5] == ' ');
}

}  // namespace

RecipientClass RecipientClassFromMacros(const char* mailer, const char* host) {
  if (!mailer || !*mailer) return RecipientClass::kUnknown;
  if (EqualsLower(mailer, "local") || EqualsLower(mailer, "virtual") ||
      EqualsLower(mailer, "lmtp")) {
    return RecipientClass::kLocal;
  }
  if (EqualsLower(mailer, "error") && StatusIsNoSuchUser(host)) return RecipientClass::kNoSuchUser;
  return RecipientClass::kNotLocal;
}

bool RefusedByServer(const char* mailer, const char* host) {
  if (!mailer || !host || !EqualsLower(mailer, "error")) return false;
  // d.d.d with one to three digits in the last two parts.
  const char* p = host;
  // An empty host fails on its first character, so p[1] is not read past the end.
  if ((*p != '4' && *p != '5') || p[1] != '.') return false;
  p += 2;
  for (int part = 0; part < 2; ++part) {
    // Counting stops at four, enough to refuse "5.1.1000", while "5.1.10" passes.
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 4) ++p, ++digits;
    if (digits == 0 || digits > 3) return false;
    if (part == 0 && *p++ != '.') return false;
  }
  return *p == '\0' || *p == ' ';
}

std::string_view BareAddress(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  const size_t open = text.find('<');
  if (open != std::string_view::npos) {
    const size_t close = text.find('>', open);
    // "<>" gives an empty address; without a closing bracket the whole text is kept.
    if (close != std::string_view::npos) return text.substr(open + 1, close - open - 1);
  }
  return text;
}

void LocalMailboxes::AddDomain(std::string_view domain) {
  while (!domain.empty() && IsBlank(domain.front())) domain.remove_prefix(1);
  while (!domain.empty() && IsBlank(domain.back())) domain.remove_suffix(1);
  if (!domain.empty()) domains_.insert(support::LowerAscii(domain));
}

int32_t LocalMailboxes::Lookup(std::string_view address, std::string* canonical) const {
  if (canonical) canonical->clear();
  const std::string bare = support::LowerAscii(BareAddress(address));
  RecipientClass cls = RecipientClass::kUnknown;
  if (t_current.set && t_current.address == bare) cls = t_current.cls;
  // No verdict for this address, or a stored kUnknown: the domain list decides.
  if (cls == RecipientClass::kUnknown) {
    const size_t at = bare.rfind('@');
    // at > 0 asks for something before the @, so "@demo.example" is not local.
    const bool local = at != std::string::npos && at > 0 &&
                       domains_.count(std::string_view(bare).substr(at + 1)) > 0;
    cls = local ? RecipientClass::kLocal : RecipientClass::kNotLocal;
  }
  if (cls == RecipientClass::kLocal && canonical) *canonical = bare;
  return static_cast<int32_t>(cls);
}

LocalMailboxes::CurrentRecipient::CurrentRecipient(std::string_view address, RecipientClass cls) {
  t_current.set = true;
  t_current.address = support::LowerAscii(BareAddress(address));
  t_current.cls = cls;
}

// Clears instead of restoring, so two on one thread must not overlap.
LocalMailboxes::CurrentRecipient::~CurrentRecipient() { t_current = Current{}; }

}  // namespace vorlyn::milter
