/*
 * Checks how a start-up parameter text becomes the seven-character string, and how single
 * characters of that string drive the switches. The state is module-wide, so the second test
 * resets it at both ends.
 */
#include "plugin/plugin_state.h"

#include <gtest/gtest.h>

namespace vorlyn::host {
namespace {

TEST(NormaliseParameter, Table) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Of the one-character texts, "1" and "2" give 1100010, while "3" and "0" give the default. A
  // kept text of five or six characters is filled up with '0'. Leading spaces are dropped, but a
  // trailing one counts: "1100010 " has eight characters and gives the default.
  const Case cases[] = {
      {nullptr, "1000010"},   {"", "1000010"},         {"  1100010", "1100010"},
      {"     ", "1000010"},   {"11000", "1100000"},    {"110001", "1100010"},
      {"1", "1100010"},       {"2", "1100010"},        {"3", "1000010"},
      {"0", "1000010"},       {"12345678", "1000010"}, {"1100010 ", "1000010"},
      {"abc", "1000010"},     {"0000000", "0000000"},  {"$1F", "1000010"},
      {"0x12345", "0x12345"},  // a number of five characters, kept as written
      {"-1", "1000010"},      {"1234", "1000010"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormaliseParameter(c.text), c.want) << (c.text ? c.text : "(null)");
  }
}

TEST(ParameterString, SwitchesFollowTheirCharacters) {
  ResetPluginState();
  SetParameterString("1011100");
  EXPECT_TRUE(SubjectFilterOn());
  EXPECT_FALSE(BadLocalSenderOn());
  EXPECT_TRUE(IdenticalAddressTagOn());
  EXPECT_TRUE(MassMailingStopOn());
  EXPECT_TRUE(CharsetTagOn());
  SetParameterChar(1, 'x');  // anything but "1" is off
  EXPECT_FALSE(SubjectFilterOn());
  EXPECT_EQ(ParameterString(), "x011100");
  SetParameterChar(8, '1');  // out of range: ignored
  EXPECT_EQ(ParameterString(), "x011100");
  ResetPluginState();
  EXPECT_EQ(ParameterString(), "1000010");
  EXPECT_EQ(StatisticsMode(), 1);
}

}  // namespace
}  // namespace vorlyn::host
