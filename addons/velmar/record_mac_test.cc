/*
 * Checks the HMAC against one fixed answer, then shows that a change to a signed field, the prefix
 * or the secret breaks the match, and that malformed values do not match. The tests start from the
 * same record and secret, so a refusal can be traced to what was altered.
 */
#include "addons/velmar/record_mac.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "abi/sharing_exports.h"

namespace vorlyn::velmar {
namespace {

// 32 characters, exactly kMinSecretBytes, so the tests run on the shortest accepted length.
const std::string kSecret = "0123456789abcdef0123456789abcdef";

// list stays 0 and subject empty; time is 600,000 ms, ten minutes, after sent. The views point at
// string literals, which outlive the function.
SignedFields Blacklisting() {
  SignedFields f;
  f.kind = kSharedBlacklist;
  f.key = "192.0.2.7";
  f.time = 1700000600000;
  f.sent = 1700000000000;
  f.id = "0123456789abcdef.1";
  return f;
}

// Pins the byte layout: signing and checking share SignedText, so a change to it could pass the
// other tests yet reject records signed before.
TEST(RecordMacTest, KnownAnswer) {
  // HMAC-SHA-256 over the length-prefixed fields, as any other implementation computes it.
  EXPECT_EQ(RecordMac(kSecret, "vorlyn:", Blacklisting()),
            "6a20813843856ec43ed0c3c477a23e3c61e750f84b0a323cffd82dda63f69e5c");
}

TEST(RecordMacTest, EveryFieldIsCovered) {
  const std::string mac = RecordMac(kSecret, "vorlyn:", Blacklisting());
  ASSERT_EQ(mac.size(), kMacHexDigits);
  // Without this match the refusals below would prove nothing.
  EXPECT_TRUE(MacMatches(kSecret, "vorlyn:", Blacklisting(), mac));
  struct Case {
    const char* name;
    std::function<void(SignedFields&)> change;
    std::string prefix = "vorlyn:";
    std::string secret = kSecret;
  } cases[] = {
      {"replayed as the server's own list", [](SignedFields& f) { f.kind = kSharedHostBlacklist; }},
      {"replayed as a watch count", [](SignedFields& f) { f.kind = kSharedWatchAdd; }},
      {"another list", [](SignedFields& f) { f.list = kSharedBadSender; }},
      {"another client", [](SignedFields& f) { f.key = "192.0.2.8"; }},
      {"a subject added", [](SignedFields& f) { f.subject = "ation"; }},
      {"a later expiry", [](SignedFields& f) { f.time += 1; }},
      {"another writing time", [](SignedFields& f) { f.sent -= 60000; }},
      {"another id", [](SignedFields& f) { f.id = "0123456789abcdef.2"; }},
      // Field boundaries cannot move: "192.0.2.7" + "" is not "192.0.2." + "7".
      {"a byte moved between fields", [](SignedFields& f) { f.key = "192.0.2."; f.subject = "7"; }},
      {"another site", [](SignedFields&) {}, "other:"},
      {"another secret", [](SignedFields&) {}, "vorlyn:", kSecret + "x"},
  };
  for (const Case& c : cases) {
    SignedFields f = Blacklisting();
    c.change(f);
    EXPECT_FALSE(MacMatches(c.secret, c.prefix, f, mac)) << c.name;
  }
}

TEST(RecordMacTest, MalformedMacsAndShortSecretsNeverMatch) {
  const std::string mac = RecordMac(kSecret, "vorlyn:", Blacklisting());
  std::string upper = mac;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The empty, 63-digit and 65-digit values fail on length; the upper-case and all-zero ones have
  // 64 digits and reach the comparison.
  for (const std::string& bad : {std::string(), mac.substr(1), mac + "0", upper,
                                 std::string(64, '0')}) {
    EXPECT_FALSE(MacMatches(kSecret, "vorlyn:", Blacklisting(), bad)) << bad;
  }
  const std::string short_secret(kMinSecretBytes - 1, 'k');
  // One byte short: no HMAC is made, so even a well-formed mac is refused.
  EXPECT_EQ(RecordMac(short_secret, "vorlyn:", Blacklisting()), "");
  EXPECT_FALSE(MacMatches(short_secret, "vorlyn:", Blacklisting(), mac));
}

}  // namespace
}  // namespace vorlyn::velmar
