#include "smtpd/users_file.h"

#include <gtest/gtest.h>

#include "smtpd/password_hash.h"

namespace vorlyn::smtpd {
namespace {

TEST(UsersFileTest, ParsesGoodLinesAndNamesTheBadOnes) {
  const std::string hash = HashPassword("pw");
  const std::string text = "# comment\n\nAlice@Example.org:" + hash +
                           "\r\npostmaster@example.org:!\n"
                           "bad address:" + hash + "\n"
                           "carol@example.org:$1$md5$hash\n"
                           "alice@example.org:!\n"
                           "../x@example.org:!\n";
  UsersFile users;
  std::vector<std::string> problems;
  users.Parse(text, &problems);
  EXPECT_EQ(users.addresses(),
            (std::vector<std::string>{"alice@example.org", "postmaster@example.org"}));
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "line 5: not a mailbox address",
                          "line 6: the password hash is neither yescrypt ($y$) nor SHA-512 ($6$)",
                          "line 7: the address is listed twice",
                          "line 8: not a mailbox address",
                      }));
  struct Case {
    const char* login;
    const char* password;
    bool want;
  } cases[] = {
      {"alice@example.org", "pw", true},
      {"ALICE@example.org", "pw", true},
      {"alice@example.org", "PW", false},
      {"postmaster@example.org", "", false},
      {"nobody@example.org", "pw", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(users.Authenticate(c.login, c.password), c.want) << c.login << " " << c.password;
  }
}

TEST(UsersFileTest, MailboxAddresses) {
  struct Case {
    const char* address;
    bool want;
  } cases[] = {
      {"a.b-c_d+e@example.org", true}, {"a@[192.0.2.1]", true}, {"a@[IPv6:::1]", false},
      {"a/b@example.org", false},      {".a@example.org", false}, {"a@", false},
      {"a", false},                    {"a@b/../c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UsersFile::IsMailboxAddress(c.address), c.want) << c.address;
}

}  // namespace
}  // namespace vorlyn::smtpd
