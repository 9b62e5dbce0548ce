/*
 * Turns "address:hash" lines into a map keyed by lower-case address and answers logins from it.
 * Parse fills the map and the address list in step, then derives what HashCheckedFor needs for
 * logins without a usable hash: the login hashes, the pick key and the fallback. Until Parse has
 * run, HashCheckedFor can only return an empty string.
 */
#include "smtpd/users_file.h"

#include <random>

#include "hostkit/smtp_command.h"
#include "smtpd/password_hash.h"
#include "support/text.h"

namespace vorlyn::smtpd {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Splitting at '\n' leaves the '\r' of a CRLF file at the end of the line.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

bool UsersFile::IsMailboxAddress(std::string_view address) {
  const size_t at = address.find('@');
  // at is also the local part's length, so 1 to 64 characters pass, and front() and back() below
  // never see an empty view.
  if (at == 0 || at == std::string_view::npos || at > 64) return false;
  const std::string_view local = address.substr(0, at);
  if (local.front() == '.' || local.back() == '.') return false;
  for (char c : local) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == '+';
    if (!ok) return false;
  }
  const std::string_view domain = address.substr(at + 1);
  if (domain.find(':') != std::string_view::npos) return false;  // no IPv6 literal folders
  return hostkit::IsValidDomain(domain);
}

void UsersFile::Parse(std::string_view text, std::vector<std::string>* problems) {
  size_t number = 0;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    std::string_view line = Trim(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const size_t colon = line.find(':');
    const std::string address = support::LowerAscii(Trim(line.substr(0, colon)));
    const std::string_view hash =
        colon == std::string_view::npos ? std::string_view() : Trim(line.substr(colon + 1));
    std::string problem;
    if (!IsMailboxAddress(address)) {
      problem = "not a mailbox address";
    } else if (hash != "!" && !IsSupportedHash(hash)) {
      // The first valid line for an address wins; a rejected line does not reserve it.
      problem = "the password hash is neither yescrypt ($y$) nor SHA-512 ($6$)";
    } else if (hashes_.contains(address)) {
      problem = "the address is listed twice";
    }
    if (!problem.empty()) {
      if (problems) problems->push_back("line " + std::to_string(number) + ": " + problem);
      continue;
    }
    addresses_.push_back(address);
    hashes_[address] = std::string(hash);
  }
  // Rebuilt from all entries, so a further Parse call, which adds to the earlier ones, does not
  // double them.
  login_hashes_.clear();
  for (const std::string& address : addresses_) {
    const std::string& hash = hashes_.at(address);
    if (hash != "!") login_hashes_.push_back(hash);
  }
  // The final "| 1" keeps the key from being 0, which marks it as not yet drawn.
  if (pick_key_ == 0) {
    std::random_device random;
    pick_key_ = (uint64_t{random()} << 32 | random()) | 1;
  }
  if (login_hashes_.empty() && fallback_hash_.empty()) {
    fallback_hash_ = HashPassword("no user may log in");
  }
}

const std::string& UsersFile::HashCheckedFor(std::string_view login) const {
  const std::string lower = support::LowerAscii(login);
  auto it = hashes_.find(lower);
  if (it != hashes_.end() && it->second != "!") return it->second;
  // Also keeps the modulo below from dividing by zero.
  if (login_hashes_.empty()) return fallback_hash_;
  // FNV-1a over the key and the login: the same login always stands for the same entry, and
  // which one cannot be told without the key.
  uint64_t h = 0xcbf29ce484222325ULL ^ pick_key_;
  for (char c : lower) {
    h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  // Multiplication carries only upwards, so low bits miss the high ones. With two hashes, h % 2
  // would depend on the lowest bits of key and characters alone; now bit 29 counts too.
  h ^= h >> 29;
  return login_hashes_[h % login_hashes_.size()];
}

bool UsersFile::Authenticate(std::string_view login, std::string_view password) const {
  auto it = hashes_.find(support::LowerAscii(login));
  const bool known = it != hashes_.end() && it->second != "!";
  // An unknown login is checked against a real entry's hash all the same, so that the time
  // taken does not tell which logins exist; its result is not used.
  const bool matched = VerifyPassword(password, HashCheckedFor(login));
  // Testing known before the call would skip the hashing for unknown logins.
  return known && matched;
}

}  // namespace vorlyn::smtpd
