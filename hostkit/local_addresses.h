// The server's answers to the address operations of the host interface: which domains are
// local, which users exist in them, whether a text is a well-formed address, and how a header
// text splits into addresses. A plain value, filled at start-up and only read afterwards, so
// any session thread may query it without a lock. The test host answers with it too.
#ifndef VORLYN_HOSTKIT_LOCAL_ADDRESSES_H_
#define VORLYN_HOSTKIT_LOCAL_ADDRESSES_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace vorlyn::hostkit {

class LocalAddresses {
 public:
  // Domains and addresses compare without regard to case. A domain may be an address
  // literal ("[192.0.2.1]").
  void AddDomain(std::string_view domain);
  // "user@domain"; its domain becomes local too.
  void AddUser(std::string_view address);

  // -1 a local domain without that user, 0 not a local address, 1 a known local user. Blanks
  // around the address are ignored, and a text that holds an address in angle brackets (a
  // whole command line) gives that address; a bare name is a user of the first local domain.
  int32_t Lookup(std::string_view address) const { return Lookup(address, nullptr); }
  // The same; for a known local user (1) *canonical receives its address, lower case, else "".
  int32_t Lookup(std::string_view address, std::string* canonical) const;
  // The known local user's address, lower case ("" when Lookup is not 1).
  std::string Canonical(std::string_view address) const;
  // True when the text is a well-formed address (user@domain, a bare name, or the null
  // sender), whatever its domain.
  bool Test(std::string_view address) const;
  // 0 when the text holds no address, the text's length when it holds one, and the offset
  // just after the first address's comma when it holds more. Commas inside quotes or angle
  // brackets do not separate. *first receives the first address, trimmed.
  static int32_t Extract(std::string_view text, std::string* first);

  bool IsLocalDomain(std::string_view domain) const;
  const std::string& first_domain() const { return first_domain_; }

 private:
  std::set<std::string, std::less<>> domains_;  // lower case
  std::set<std::string, std::less<>> users_;    // lower case, "user@domain"
  std::string first_domain_;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_LOCAL_ADDRESSES_H_
