/*
 * Pins down how LocalAddresses sorts addresses into known, local but unknown, and not local. The
 * first test fills one object and puts each table row to Lookup, Test and Canonical, so the
 * expected values hang on the domains and users added at its start. The other two cover an object
 * with nothing added and the static Extract, which is checked by its return value and its output
 * together.
 */
#include "hostkit/local_addresses.h"

#include <gtest/gtest.h>

namespace vorlyn::hostkit {
namespace {

TEST(LocalAddressesTest, LookupAndTest) {
  LocalAddresses addresses;
  addresses.AddDomain("Example.ORG");
  addresses.AddDomain("[11.22.33.44]");
  addresses.AddUser("alice@example.org");
  addresses.AddUser("bob@other.test");  // makes other.test local too

  struct Case {
    const char* name;
    const char* address;
    // 1 is a known user, -1 an unknown user of a local domain, 0 anything else. Malformed text
    // gives 0 as well, so only Test tells "<@example.org>" from a foreign address.
    int32_t want_lookup;
    bool want_test;
    const char* want_canonical;
  } cases[] = {
      {"known user", "alice@example.org", 1, true, "alice@example.org"},
      {"case and brackets ignored", " <ALICE@Example.Org> ", 1, true, "alice@example.org"},
      {"local domain, no such user", "carol@example.org", -1, true, ""},
      {"user's domain became local", "bob@other.test", 1, true, "bob@other.test"},
      {"user of another local domain", "alice@other.test", -1, true, ""},
      {"address literal domain", "<alice@[11.22.33.44]>", -1, true, ""},
      {"foreign domain", "alice@example.com", 0, true, ""},
      {"bare name in the first domain", "alice", 1, true, "alice@example.org"},
      {"unknown bare name", "nobody", -1, true, ""},
      {"bare name in brackets", "<Alice>", 1, true, "alice@example.org"},
      {"empty", "", 0, true, ""},
      {"blank inside", "<broken address>", 0, false, ""},
      {"no user", "<@example.org>", 0, false, ""},
      {"quoted local part hides a bracket", "<\"x<alice@example.org>\"@evil.test>", 0, true, ""},
      {"quoted local part hides a bracket, local domain",
       "<\"x<alice@example.org>\"@example.org>", -1, true, ""},
      {"quotes that change nothing", "<\"Alice\"@example.org>", 1, true, "alice@example.org"},
      {"escaped character in quotes", "<\"al\\ice\"@example.org>", 1, true, "alice@example.org"},
      {"source route", "<@relay.test,@other.test:alice@example.org>", 1, true, "alice@example.org"},
      {"quoted bracket before the path", "\"<bob@other.test>\" <alice@example.org>", 1, true,
       "alice@example.org"},
      {"two at signs", "a@b@example.org", 0, false, ""},
      {"command line", "MAIL FROM:<Alice@example.org> SIZE=10\r\n", 1, true, "alice@example.org"},
      {"null path", "MAIL FROM:<>\r\n", 0, true, ""},
      {"verification argument with line end", "carol@example.org\r\n", -1, true, ""},
  };
  // In this table Canonical gives text exactly where Lookup gives 1; an unknown local user gets an
  // empty string.
  for (const Case& c : cases) {
    EXPECT_EQ(addresses.Lookup(c.address), c.want_lookup) << c.name;
    EXPECT_EQ(addresses.Test(c.address), c.want_test) << c.name;
    EXPECT_EQ(addresses.Canonical(c.address), c.want_canonical) << c.name;
  }
}

TEST(LocalAddressesTest, NoLocalDomainsMeansNothingIsLocal) {
  LocalAddresses addresses;
  EXPECT_EQ(addresses.Lookup("alice@example.org"), 0);
  // With no first domain to complete it, a bare name gives 0 and not -1.
  EXPECT_EQ(addresses.Lookup("alice"), 0);
  EXPECT_TRUE(addresses.Test("alice@example.org")) << "the form is right";
}

TEST(LocalAddressesTest, ExtractIsTheTextLengthOnlyForOneAddress) {
  struct Case {
    const char* name;
    const char* text;
    // For two addresses the result stops just past the comma: 9 characters and the comma make 10,
    // less than the whole text.
    int32_t want;
    const char* want_first;
  } cases[] = {
      {"one address", "From: Al <al@a.test>", 20, "al@a.test"},
      {"bare address", "al@a.test", 9, "al@a.test"},
      {"two addresses", "al@a.test, bo@b.test", 10, "al@a.test"},
      {"comma in quotes", "\"Doe, Al\" <al@a.test>", 21, "al@a.test"},
      {"comma in brackets", "<al@a.test,x>", 13, "al@a.test,x"},
      {"trailing comma", "al@a.test,", 10, "al@a.test"},
      {"unterminated quote", "\"al, bo", 7, "bo"},
      {"blank", "  ", 0, ""},
      {"empty", "", 0, ""},
  };
  for (const Case& c : cases) {
    // A value left from before must be overwritten even when no address is found, as the blank and
    // empty rows check.
    std::string first = "stale";
    EXPECT_EQ(LocalAddresses::Extract(c.text, &first), c.want) << c.name;
    EXPECT_EQ(first, c.want_first) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::hostkit
