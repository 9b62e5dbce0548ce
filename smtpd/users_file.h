// The users file: one local user per line, "address:hash", where hash is a crypt(3) string
// (yescrypt or SHA-512) or "!" for a mailbox that cannot log in. Lines starting with "#" and
// empty lines are skipped. Loaded once at start-up, then only read: safe from any thread.
#ifndef VORLYN_SMTPD_USERS_FILE_H_
#define VORLYN_SMTPD_USERS_FILE_H_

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
  bool Authenticate(std::string_view login, std::string_view password) const;

  // A mailbox address safe to use as a folder name: local part of letters, digits and
  // ".-_+", a domain name or IPv4 literal.
  static bool IsMailboxAddress(std::string_view address);

 private:
  std::vector<std::string> addresses_;
  std::map<std::string, std::string> hashes_;  // address -> hash ("!" none)
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_USERS_FILE_H_
