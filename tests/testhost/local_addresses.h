// The test host's answers to the address operations of the host interface: which domains are
// local and which users exist in them, and how a header text splits into addresses. A plain
// value; the test host locks around it.
#ifndef VORLYN_TESTS_TESTHOST_LOCAL_ADDRESSES_H_
#define VORLYN_TESTS_TESTHOST_LOCAL_ADDRESSES_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace vorlyn::testing {

class LocalAddresses {
 public:
  // Domains and addresses compare without regard to case.
  void AddDomain(std::string_view domain);
  // "user@domain"; its domain becomes local too.
  void AddUser(std::string_view address);

  // LookupLocalAddress: -1 a local domain without that user, 0 not a local address, 1 a known
  // local user. Angle brackets and blanks around the address are ignored; a bare name is a
  // user of the first local domain.
  int32_t Lookup(std::string_view address) const;
  // TestAddress: true when the text is a well-formed address (user@domain, a bare name, or
  // the null sender), whatever its domain.
  bool Test(std::string_view address) const;
  // ExtractAddress: 0 when the text holds no address, the text's length when it holds one,
  // and the length of the first address with its comma when it holds more. Commas inside
  // quotes or angle brackets do not separate. *first receives the first address, trimmed.
  static int32_t Extract(std::string_view text, std::string* first);

 private:
  std::set<std::string> domains_;  // lower case
  std::set<std::string> users_;    // lower case, "user@domain"
  std::string first_domain_;
};

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_TESTHOST_LOCAL_ADDRESSES_H_
