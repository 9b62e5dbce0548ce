/*
 * Runs known pairs through both directions, covering each padding length, NUL bytes and bytes
 * above 0x7F, then checks that malformed text yields nullopt.
 */
#include "smtpd/base64.h"

#include <gtest/gtest.h>

namespace vorlyn::smtpd {
namespace {

TEST(Base64Test, RoundTripsAndRejectsBadText) {
  struct Case {
    const char* name;
    std::string plain;
    const char* encoded;
  } cases[] = {
      {"empty", "", ""},
      {"one byte", "f", "Zg=="},
      {"two bytes", "fo", "Zm8="},
      {"three bytes", "foo", "Zm9v"},
      {"auth plain", std::string("\0u\0p", 4), "AHUAcA=="},
      {"high bytes", "\xff\xfe", "//4="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded) << c.name;
    EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.name;
  }
  // These fail by length, by misplaced padding, or, in "Zg==Zg==", by padding in a group that is
  // not the last.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v!", "Zm 9v", "=Zm9"}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vorlyn::smtpd
