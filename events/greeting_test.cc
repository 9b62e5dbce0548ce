/*
 * Checks the greeting verdicts and the own-address test against a list loaded from a host
 * configuration written for each test. The tables pair an input with the exact verdict text, where
 * an empty text means nothing is wrong. Many cases differ from a neighbour in a single input, the
 * PBL listing, the submission port or the client, which shows which rule wins when several apply.
 * The own-address list is global state, so the fixture resets it before and after each test.
 */
#include "events/greeting.h"

#include <gtest/gtest.h>

#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "tests/testhost/test_host.h"

namespace vorlyn::events {
namespace {

using testing::TestHost;

// The usual client of the cases. It is not in the own-address list, so a literal with this address
// can get past the "Forged IP" test.
constexpr const char* kClient = "192.0.2.7";
constexpr const char* kClient6 = "2001:db8::7";

// The own addresses come from the host's DOMAINS section, as at start-up: 1.2.3.4 and
// 8.8.4.4 and 2a00:1450::1 (10.0.0.1 and fd00::1 are private and left out).
class GreetingTest : public ::testing::Test {
 protected:
  // The configuration must be written before LoadHostSettings reads it, and the reset must come
  // before the load, or it would empty the list again.
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    settings::ResetSettings();
    host_.work_dir().Write("MERCURY.INI",
                           "[DOMAINS]\nlit1: [1.2.3.4]\nlit2: [10.0.0.1]\nlit3: [8.8.4.4]\n"
                           "lit4: [IPv6:2A00:1450:0::1]\nlit5: [IPv6:fd00::1]\n"
                           "name: example.com\n");
    settings::LoadHostSettings();
  }
  // Leaves no own addresses behind for tests that run later in the same process.
  void TearDown() override { settings::ResetSettings(); }
  TestHost host_;
};

// One row per rule and per meeting of two rules. The order of the tests in AnalyzeGreeting decides
// the result, so a row that changes after an edit usually means that two of them were swapped.
TEST_F(GreetingTest, AnalyzeGreetingTable) {
  struct Case {
    const char* name;
    std::string line;  // without the line end unless raw
    // Matters only for a bracketed literal; a bare name or address is never compared with the
    // client.
    const char* client;
    // A listed client is spared "Numeric host found", "Unqualified hostname" and "Non-public
    // hostname". Forged, mismatching, broken and suspicious hosts are still reported.
    bool pbl;
    // On the submission port a literal with its closing bracket passes before any comparison, even
    // with the server's own address. The same address without brackets is still "Forged IP", as
    // that test comes before the port is looked at for names.
    bool submission;
    std::string want;
    // Needed for lines whose length or ending is itself the case, where an added line end would
    // change the result.
    bool raw = false;  // line already carries whatever ends it
  };
  const std::string kNoHost = "No hostname in SMTP greeting";
  // "HELO a" with its line end has 8 characters, the shortest line that is analysed; the raw one
  // has 7 and counts as having no host. In "EHLOabc \n" the only blank is at index 7, where the
  // line end begins, so the host is empty. Lower-case "lo" is tested before the host is looked
  // for, so "ehlo" with blanks alone is still "Suspicious greeting". A literal of the server is
  // "Forged IP" even if the client has that address, because the own list is asked before the
  // client is compared.
  const Case cases[] = {
      {"single letter host", "HELO a", kClient, false, false, "Unqualified hostname"},
      {"single letter host, PBL", "HELO a", kClient, true, false, ""},
      {"single letter host, submission", "HELO a", kClient, false, true, ""},
      {"seven characters", "HELO a\n", kClient, false, false, kNoHost, true},
      {"verb only", "HELO", kClient, false, false, kNoHost},
      {"no blank", "EHLOmail.example.com", kClient, false, false, kNoHost},
      {"blanks only", "EHLO    ", kClient, false, false, kNoHost},
      {"tab only", "EHLO \t", kClient, false, false, kNoHost},
      {"blank inside the line end", "EHLOabc \n", kClient, false, false, kNoHost, true},
      {"lower-case helo", "helo mail.example.com", kClient, false, false, "Suspicious greeting"},
      {"lower-case ehlo without host", "ehlo    ", kClient, false, false, "Suspicious greeting"},
      {"lower-case lo only", "HElo mail.example.com", kClient, false, false, "Suspicious greeting"},
      {"HELo", "HELo mail.example.com", kClient, false, false, ""},
      {"two blanks", "EHLO  mail.example.com", kClient, false, false, ""},
      {"trailing blanks", "EHLO mail.example.com  ", kClient, false, false, ""},
      {"literal without bracket", "EHLO [192.0.2.7", kClient, false, false, "Broken numeric host"},
      {"literal without bracket, port 587", "EHLO [192.0.2.7", kClient, false, true,
       "Broken numeric host"},
      {"own literal", "EHLO [192.0.2.7]", kClient, false, false, "Numeric host found"},
      {"other literal", "EHLO [192.0.2.7]", "192.0.2.8", false, false, "Mismatching numeric host"},
      {"own literal, PBL", "EHLO [192.0.2.7]", kClient, true, false, ""},
      {"literal, submission, any client", "EHLO [192.0.2.7]", "198.51.100.1", false, true, ""},
      {"text after the bracket", "EHLO [192.0.2.7]xyz", kClient, false, false,
       "Numeric host found"},
      {"empty literal", "EHLO []", kClient, false, false, "Mismatching numeric host"},
      {"literal case-sensitive", "EHLO [ab.cd.ef.gh]", "AB.CD.EF.GH", false, false,
       "Mismatching numeric host"},
      {"server literal", "EHLO [1.2.3.4]", kClient, false, false, "Forged IP"},
      {"server literal, PBL", "EHLO [8.8.4.4]", kClient, true, false, "Forged IP"},
      {"server literal, client itself", "EHLO [1.2.3.4]", "1.2.3.4", false, false, "Forged IP"},
      {"server literal, submission", "EHLO [1.2.3.4]", kClient, false, true, ""},
      {"bare server address", "EHLO 1.2.3.4", kClient, false, false, "Forged IP"},
      {"bare server address, PBL", "EHLO 1.2.3.4", kClient, true, false, "Forged IP"},
      {"bare server address, submission", "EHLO 8.8.4.4", kClient, false, true, "Forged IP"},
      {"private domain literal not own", "EHLO 10.0.0.1", kClient, false, false, ""},
      {"leading zero not own", "EHLO 001.2.3.4", kClient, false, false, ""},
      {"leading zero literal not own", "EHLO [01.2.3.4]", kClient, false, false,
       "Mismatching numeric host"},
      {"leading dash", "EHLO -mail.example.com", kClient, false, false,
       "Suspicious hostname (-mail.example.com)"},
      {"leading dash, PBL", "EHLO -mail.example.com", kClient, true, false,
       "Suspicious hostname (-mail.example.com)"},
      {"leading dash, submission", "EHLO -mail.example.com", kClient, false, true,
       "Suspicious hostname (-mail.example.com)"},
      {"leading dot", "EHLO .example.com", kClient, false, false,
       "Suspicious hostname (.example.com)"},
      {"leading underscore", "EHLO _host", kClient, false, false, "Suspicious hostname (_host)"},
      {"leading dollar", "EHLO $x", kClient, false, false, "Suspicious hostname ($x)"},
      {"leading ampersand", "EHLO &x", kClient, false, false, "Suspicious hostname (&x)"},
      {"leading parenthesis", "EHLO (x", kClient, false, false, "Suspicious hostname ((x)"},
      {"leading at", "EHLO @x", kClient, false, false, "Suspicious hostname (@x)"},
      {"trimmed before the test", "EHLO   -x  ", kClient, false, false, "Suspicious hostname (-x)"},
      {"leading hash", "EHLO #host", kClient, false, false, "Unqualified hostname"},
      {"leading digit", "EHLO 1host", kClient, false, false, "Unqualified hostname"},
      {"no dot", "EHLO mailhost", kClient, false, false, "Unqualified hostname"},
      {"no dot, submission", "EHLO mailhost", kClient, false, true, ""},
      {".LocalDomain", "EHLO mail.LocalDomain", kClient, false, false, "Non-public hostname"},
      {".local", "EHLO pc.local", kClient, false, false, "Non-public hostname"},
      {".local, PBL", "EHLO pc.local", kClient, true, false, ""},
      {"local as first label", "EHLO local.example.com", kClient, false, false, ""},
      {"local without dot", "EHLO pc.xlocal", kClient, false, false, ""},
      {"plain host", "EHLO mail.example.com", kClient, false, false, ""},
      {"client's IPv6 literal", "EHLO [IPv6:2001:db8::7]", kClient6, false, false,
       "Numeric host found"},
      {"client's IPv6 literal written otherwise", "EHLO [ipv6:2001:DB8:0:0::0007]", kClient6,
       false, false, "Numeric host found"},
      {"client's IPv6 literal, client text in full", "EHLO [IPv6:2001:db8::7]",
       "2001:0db8:0:0:0:0:0:7", false, false, "Numeric host found"},
      {"client's IPv6 literal, PBL", "EHLO [IPv6:2001:db8::7]", kClient6, true, false, ""},
      {"other IPv6 literal", "EHLO [IPv6:2001:db8::8]", kClient6, false, false,
       "Mismatching numeric host"},
      {"unreadable IPv6 literal", "EHLO [IPv6:2001:db8::7::]", kClient6, false, false,
       "Mismatching numeric host"},
      {"IPv4 behind the IPv6 tag", "EHLO [IPv6:192.0.2.7]", kClient, false, false,
       "Mismatching numeric host"},
      {"IPv4-mapped literal of the client", "EHLO [IPv6:::ffff:192.0.2.7]", kClient, false,
       false, "Numeric host found"},
      {"server IPv6 literal", "EHLO [IPv6:2a00:1450::1]", kClient6, false, false, "Forged IP"},
      {"server IPv6 literal written otherwise", "EHLO [IPV6:2A00:1450:0:0:0:0:0:0001]", kClient6,
       false, false, "Forged IP"},
      {"server IPv6 literal, PBL", "EHLO [IPv6:2a00:1450::1]", kClient6, true, false,
       "Forged IP"},
      {"server IPv6 literal, submission", "EHLO [IPv6:2a00:1450::1]", kClient6, false, true, ""},
      {"server IPv6 literal without the tag", "EHLO [2a00:1450:0::1]", kClient6, false, false,
       "Forged IP"},
      {"IPv4-mapped literal of the server", "EHLO [IPv6:::ffff:1.2.3.4]", kClient6, false, false,
       "Forged IP"},
      {"bare server IPv6 address", "EHLO 2A00:1450::1", kClient6, false, false, "Forged IP"},
      {"private IPv6 domain literal not own", "EHLO [IPv6:fd00::1]", kClient6, false, false,
       "Mismatching numeric host"},
  };
  for (const Case& c : cases) {
    // A row that is not raw gets the two characters that AnalyzeGreeting cuts off again.
    const std::string line = c.raw ? c.line : c.line + "\r\n";
    EXPECT_EQ(AnalyzeGreeting(line, c.client, c.pbl, c.submission), c.want) << c.name;
  }
}

TEST_F(GreetingTest, LastTwoCharactersAreTheLineEnd) {
  // Whatever the two last characters are, they are cut off as the line end.
  EXPECT_EQ(AnalyzeGreeting("EHLO mail.example.comxx", kClient, false, false), "");
  // Without the last two characters the host is "pc.local", so the suffix test applies to what is
  // left.
  EXPECT_EQ(AnalyzeGreeting("EHLO pc.localxx", kClient, false, false), "Non-public hostname");
  EXPECT_EQ(AnalyzeGreeting("EHLO [192.0.2.7", kClient, false, false), "Broken numeric host");
  EXPECT_EQ(AnalyzeGreeting("EHLO [192.0.2.7]\r\n", kClient, false, false), "Numeric host found");
  // With no line end the cut takes "7]" and leaves "[192.0.2.", which has no closing bracket. The
  // same text with a line end, one line above, is complete.
  EXPECT_EQ(AnalyzeGreeting("EHLO [192.0.2.7]", kClient, false, false), "Broken numeric host");
}

// Texts without a colon are compared as they stand, so a leading zero, a blank or brackets prevent
// a match. Texts with a colon are brought to canonical form first, so other spellings of the same
// IPv6 address match.
TEST_F(GreetingTest, IsOwnAddressTable) {
  struct Case {
    const char* name;
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"first entry", "1.2.3.4", true},
      {"second entry", "8.8.4.4", true},
      {"private entry left out", "10.0.0.1", false},
      {"not in the list", "1.2.3.5", false},
      {"leading zero", "01.2.3.4", false},
      {"blank around", " 1.2.3.4", false},
      {"prefix of an entry", "1.2.3.", false},
      {"brackets kept", "[1.2.3.4]", false},
      {"empty", "", false},
      {"IPv6 entry", "2a00:1450::1", true},
      {"IPv6 entry in full, upper case", "2A00:1450:0:0:0:0:0:0001", true},
      {"private IPv6 entry left out", "fd00::1", false},
      {"other IPv6 address", "2a00:1450::2", false},
      {"IPv6 with a zone", "2a00:1450::1%eth0", false},
      {"IPv6 in brackets", "[2a00:1450::1]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOwnAddress(c.text), c.want) << c.name;
  }
}

// Shows which verdict takes over when no address can be the server's own.
TEST_F(GreetingTest, EmptyOwnListMakesForgedIpImpossible) {
  // Drops the list that SetUp has loaded.
  settings::ResetSettings();
  EXPECT_FALSE(IsOwnAddress("1.2.3.4"));
  EXPECT_EQ(AnalyzeGreeting("EHLO [1.2.3.4]\r\n", kClient, false, false),
            "Mismatching numeric host");
  // Here the client has the address it names, so the comparison succeeds and, as it is not
  // PBL-listed, the literal itself is reported.
  EXPECT_EQ(AnalyzeGreeting("EHLO [1.2.3.4]\r\n", "1.2.3.4", false, false), "Numeric host found");
  // Without brackets the address is treated as a name: it has a dot and no local suffix, so
  // nothing is wrong with it.
  EXPECT_EQ(AnalyzeGreeting("EHLO 1.2.3.4\r\n", kClient, false, false), "");
}

}  // namespace
}  // namespace vorlyn::events
