/*
 * Checks the conversion between Windows-1252 and UTF-8 in both directions, byte for byte, and the
 * replacement of what the code page cannot hold.
 */
#include "admin/ansi_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlyn::admin {
namespace {

// Each pair is converted both ways, so only texts that survive the round trip belong here.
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
      // Bytes the code page leaves undefined keep their own value, as the plug-in reads them.
      {"undefined byte 0x81", "\x81", "\xc2\x81"},
      {"NUL inside", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.name;
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.name;
  }
}

TEST(AnsiUtf8Test, EveryByteComesBackUnchanged) {
  std::string all;
  // The counter is an int because an 8-bit one would wrap before reaching 256 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = AnsiToUtf8(all);
  EXPECT_EQ(Utf8ToAnsi(utf8), all);
}

// An emoji is two UTF-16 units but gives one '?'. Bytes that cannot start or continue a sequence
// are replaced one by one: 0xED does not allow 0xA0 after it, so the encoded surrogate gives
// three.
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
      // One '?' for the cut sequence's well-formed start, then the text goes on.
      {"cut three-byte sequence", "a\xe2\x82z", "a?z"},
      {"cut at the end", "a\xe2\x82", "a?"},
      {"encoded surrogate", "\xed\xa0\x80", "???"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "????"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::admin
