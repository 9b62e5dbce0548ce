/*
 * Checks how a users file of "address:hash" lines is parsed, how logins are checked against it,
 * which hash an unknown login is checked with and what counts as a mailbox address. The parsing
 * and login tests fill their own UsersFile from a string, so no entries pass from one test to the
 * next. Where the list of problems does not matter, nullptr is passed for it.
 */
#include "smtpd/users_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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
  // The first entry for Alice must survive the later "!" line, so "pw" still works. Addresses
  // match without regard to case, passwords exactly. A "!" keeps the address listed but admits
  // nobody, not even with an empty password.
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

// An unknown login must cost what a real one costs: its password is checked against a real
// entry's hash (the same scheme and cost), the same entry each time.
TEST(UsersFileTest, UnknownLoginsAreCheckedAgainstARealEntrysHash) {
  const std::string sha512 = "$6$rounds=5000$saltsalt$qFmFH.bQmmtXzyBY0s9v7Oicd2z4XSIecDzlB5KiA2/"
                             "jctKu9YterLp8wwnSq.qc.eoxqOmSuNp2xS0ktL3nh/";
  const std::string yescrypt = HashPassword("pw");
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want_among;
  } cases[] = {
      {"SHA-512 only", "a@example.org:" + sha512 + "\nb@example.org:!\n", {sha512}},
      {"mixed", "a@example.org:" + sha512 + "\nb@example.org:" + yescrypt + "\n",
       {sha512, yescrypt}},
  };
  for (const Case& c : cases) {
    UsersFile users;
    users.Parse(c.text, nullptr);
    std::set<std::string> seen;
    // Enough logins for both hashes of the mixed case to turn up in seen: with an even pick, 64
    // logins would miss one of the two with a chance of 1 in 2^63.
    for (int i = 0; i < 64; ++i) {
      const std::string login = "nobody" + std::to_string(i) + "@example.org";
      const std::string& hash = users.HashCheckedFor(login);
      EXPECT_NE(std::find(c.want_among.begin(), c.want_among.end(), hash), c.want_among.end())
          << c.name << ": " << login << " checked against " << hash;
      EXPECT_EQ(users.HashCheckedFor(login), hash) << c.name << ": the same entry each time";
      EXPECT_EQ(users.HashCheckedFor("NOBODY" + std::to_string(i) + "@example.org"), hash);
      seen.insert(hash);
      // The real user's password under an unknown login is still refused.
      EXPECT_FALSE(users.Authenticate(login, "password")) << c.name;
    }
    EXPECT_EQ(seen.size(), c.want_among.size()) << c.name << ": every scheme stands in";
    EXPECT_EQ(users.HashCheckedFor("b@example.org"), c.want_among.back()) << c.name;
  }
  // No entry here has a hash to borrow, so a yescrypt one must come from elsewhere, and the login
  // must still fail.
  UsersFile nobody_logs_in;
  nobody_logs_in.Parse("a@example.org:!\n", nullptr);
  EXPECT_TRUE(nobody_logs_in.HashCheckedFor("a@example.org").starts_with("$y$"));
  EXPECT_FALSE(nobody_logs_in.Authenticate("a@example.org", ""));
}

TEST(UsersFileTest, MailboxAddresses) {
  // An IPv4 address in brackets is accepted, an IPv6 one is not. The refused texts also include a
  // leading dot, an empty domain and slashes.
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
