#include "addons/orvik/refusal_subject.h"

#include <optional>
#include <string>

#include "support/enhanced_status.h"

namespace vorlyn::orvik {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A character that may stand next to an address inside a longer address.
bool IsAddressChar(char c) {
  return IsWordChar(c) || std::string_view(".-+=!#$%&'*/?^`{|}~@").find(c) != std::string_view::npos;
}

// Whether lowered holds word as a whole word.
bool HasWord(std::string_view lowered, std::string_view word) {
  for (size_t at = lowered.find(word); at != std::string_view::npos;
       at = lowered.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !IsWordChar(lowered[at - 1])) &&
        (end == lowered.size() || !IsWordChar(lowered[end]))) {
      return true;
    }
  }
  return false;
}

bool IsLabelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Whether an address that ends at `end` ends there: a dot after it ends a sentence only when no
// further domain label follows.
bool EndsAt(std::string_view lowered, size_t end) {
  if (end == lowered.size()) return true;
  if (lowered[end] == '.') return end + 1 == lowered.size() || !IsLabelChar(lowered[end + 1]);
  return !IsAddressChar(lowered[end]);
}

// The text without every whole mention of the address, so that an address such as
// helo@example.net is not read as the word HELO. Linear in the text's length: a reply may hold
// thousands of mentions.
std::string WithoutAddress(std::string_view lowered, std::string_view bare) {
  std::string out;
  out.reserve(lowered.size());
  size_t copied = 0;
  for (size_t at = lowered.find(bare); at != std::string_view::npos;) {
    const size_t end = at + bare.size();
    if ((at == 0 || !IsAddressChar(lowered[at - 1])) && EndsAt(lowered, end)) {
      out.append(lowered.substr(copied, at - copied));
      copied = end;
      at = lowered.find(bare, end);
    } else {
      at = lowered.find(bare, at + 1);
    }
  }
  out.append(lowered.substr(copied));
  return out;
}

}  // namespace

RefusalSubject ReadRefusal(int code, std::string_view text, std::string_view address) {
  std::optional<support::EnhancedStatus> status = support::LeadingEnhancedStatus(text);
  if (status && status->class_digit != code / 100) status.reset();
  if (status && (status->subject == 1 || status->subject == 2)) return RefusalSubject::kMailbox;

  if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
    address = address.substr(1, address.size() - 2);
  }
  const std::string bare = LowerCase(address);
  const std::string lowered = LowerCase(text);
  const std::string rest = bare.empty() ? lowered : WithoutAddress(lowered, bare);

  if (status && status->subject == 5 && status->detail == 2) return RefusalSubject::kGreeting;
  if (HasWord(rest, "helo") || HasWord(rest, "ehlo")) {
    return RefusalSubject::kGreeting;
  }
  if (!bare.empty() && rest.size() != lowered.size()) return RefusalSubject::kMailbox;
  if (!status && (code == 450 || (code >= 550 && code <= 553))) return RefusalSubject::kMailbox;
  return RefusalSubject::kUnclear;
}

}  // namespace vorlyn::orvik
