// The users file: one local user per line, "address:hash", where hash is a crypt(3) string
// (yescrypt or SHA-512) or "!" for a mailbox that cannot log in. Lines starting with "#" and
// empty lines are skipped. Loaded once at start-up, then only read: safe from any thread.
#ifndef VORLYN_SMTPD_USERS_FILE_H_
#define VORLYN_SMTPD_USERS_FILE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::smtpd {

class UsersFile {
 public:
  // Parses the file's text. Lines that are not valid are left out and described in
  // *problems (with their line number, never with the hash).
  void Parse(std::string_view text, std::vector<std::string>* problems);

  // The users' addresses, lower case, in file order.
  const std::vector<std::string>& addresses() const { return addresses_; }
  // True when login (the address, any case) names a user who may log in and password is his.
  // A login that names no such user costs the same: the password is checked against the hash
  // of a real entry (scheme and cost alike), picked by a keyed hash of the login so that one
  // login always costs the same, and the answer is false.
  bool Authenticate(std::string_view login, std::string_view password) const;
  // The hash that Authenticate checks the password of this login against.
  const std::string& HashCheckedFor(std::string_view login) const;

  // A mailbox address safe to use as a folder name: local part of letters, digits and
  // ".-_+", a domain name or IPv4 literal.
  static bool IsMailboxAddress(std::string_view address);

 private:
  std::vector<std::string> addresses_;
  std::map<std::string, std::string> hashes_;  // address -> hash ("!" none)
  std::vector<std::string> login_hashes_;  // the hashes that are not "!", file order
  uint64_t pick_key_ = 0;        // random: which entry stands in for an unknown login
  std::string fallback_hash_;    // yescrypt of nothing, when no entry may log in
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_USERS_FILE_H_
