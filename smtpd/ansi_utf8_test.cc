/*
 * Checks the two conversions against fixed byte strings, first those that survive a round trip,
 * then input that must degrade to question marks. The expected bytes assume Windows-1252 as the
 * ANSI code page.
 */
#include "smtpd/ansi_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::smtpd {
namespace {

TEST(AnsiUtf8Test, BothWays) {
  struct Case {
    const char* name;
    std::string ansi;
    std::string utf8;
  } cases[] = {
      {"ascii", "Sale\r\n", "Sale\r\n"},
      {"latin-1 letter", "caf\xe9", "caf\xc3\xa9"},
      {"euro sign (Windows-1252 0x80)", "\x80", "\xe2\x82\xac"},
      {"curly quote (0x93)", "\x93x\x94", "\xe2\x80\x9cx\xe2\x80\x9d"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.name;
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.name;
  }
}

// Pins how many marks come out: the four-byte emoji is consumed whole and gives one, while C0 AF
// gives two because each byte is rejected by itself.
TEST(AnsiUtf8Test, WhatTheCodePageCannotHoldBecomesAQuestionMark) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string want;
  } cases[] = {
      {"cyrillic", "\xd0\x96", "?"},
      {"emoji", "a\xf0\x9f\x98\x80z", "a?z"},
      {"broken sequence", "a\xc3z", "a?z"},
      {"lone continuation", "\x80", "?"},
      {"overlong", "\xc0\xaf", "??"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::smtpd
