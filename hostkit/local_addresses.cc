#include "hostkit/local_addresses.h"

#include <algorithm>
#include <optional>

#include "hostkit/smtp_command.h"
#include "support/text.h"

namespace vorlyn::hostkit {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The address a text names, read as the server reads a path (smtp_command.h), so that the
// plug-in's lookups and the server's checks can never see two different addresses in one
// text. Empty for the null path and for a text that is not an address.
std::string Normalize(std::string_view address) {
  std::optional<std::string> mailbox = CanonicalMailbox(address);
  return mailbox ? std::move(*mailbox) : std::string();
}

// The address inside a piece of a header text: between angle brackets, else its last word.
std::string_view AddressIn(std::string_view piece) {
  const size_t open = piece.find('<');
  if (open != std::string_view::npos) {
    const size_t close = piece.find('>', open);
    return piece.substr(open + 1,
                        close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  }
  piece = Trim(piece);
  const size_t blank = piece.find_last_of(" \t");
  return blank == std::string_view::npos ? piece : piece.substr(blank + 1);
}

}  // namespace

void LocalAddresses::AddDomain(std::string_view domain) {
  std::string lower = support::LowerAscii(Trim(domain));
  if (lower.empty()) return;
  if (first_domain_.empty()) first_domain_ = lower;
  domains_.insert(lower);
}

void LocalAddresses::AddUser(std::string_view address) {
  std::string lower = Normalize(address);
  const size_t at = lower.rfind('@');
  if (at != std::string::npos) AddDomain(lower.substr(at + 1));
  users_.insert(lower);
}

bool LocalAddresses::IsLocalDomain(std::string_view domain) const {
  return domains_.contains(support::LowerAscii(Trim(domain)));
}

std::string LocalAddresses::Canonical(std::string_view address) const {
  std::string canonical;
  Lookup(address, &canonical);
  return canonical;
}

int32_t LocalAddresses::Lookup(std::string_view address, std::string* canonical) const {
  if (canonical) canonical->clear();
  std::string lower = Normalize(address);
  if (lower.empty()) return 0;
  const size_t at = lower.rfind('@');
  if (at == std::string::npos) {
    if (first_domain_.empty()) return 0;
    lower += '@';
    lower += first_domain_;
  } else if (!domains_.contains(std::string_view(lower).substr(at + 1))) {
    return 0;
  }
  if (!users_.contains(lower)) return -1;
  if (canonical) *canonical = std::move(lower);
  return 1;
}

bool LocalAddresses::Test(std::string_view address) const {
  // The null sender "<>" and a bare local name count as well-formed; an empty text too.
  return Trim(address).empty() || CanonicalMailbox(address).has_value();
}

int32_t LocalAddresses::Extract(std::string_view text, std::string* first) {
  // Split at top-level commas; only the first non-blank piece and whether there is another
  // matter.
  std::string_view first_piece;
  size_t first_end = 0;  // offset just after the first piece's comma
  int pieces = 0;
  auto take = [&](size_t begin, size_t end) {
    const std::string_view piece = text.substr(begin, end - begin);
    if (Trim(piece).empty()) return;
    if (pieces++ == 0) {
      first_piece = piece;
      first_end = std::min(end + 1, text.size());
    }
  };
  bool quoted = false;
  int angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '<') ++angle;
    if (c == '>' && angle > 0) --angle;
    if (c == ',' && angle == 0) {
      take(start, i);
      start = i + 1;
    }
  }
  take(start, text.size());
  if (first) first->clear();
  if (pieces == 0) return 0;
  if (first) first->assign(Trim(AddressIn(first_piece)));
  if (pieces == 1) return static_cast<int32_t>(text.size());
  return static_cast<int32_t>(first_end);
}

}  // namespace vorlyn::hostkit
