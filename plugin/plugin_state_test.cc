/*
 * Pins how parameter texts become seven switches, which texts earn a log line, and how single
 * switches follow their characters. The first two tests work on pure functions through tables; the
 * last one changes the module-wide state and therefore resets it before and after.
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
  // Length decides before value: "0000000" is kept while "0" gives the default, and "110001" gains
  // a zero while "1234" is too short to be kept.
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

TEST(ParameterProblem, NamesWhatWasGivenAndWhatIsUsed) {
  struct Case {
    const char* text;
    const char* want;  // empty: no log line
  };
  const Case cases[] = {
      {"1110010", ""},
      {"0000020", ""},
      {"1111111", ""},
      {nullptr, "Vorlyn: No switches after the library path in daemon.ini, using 1000010"},
      {"", "Vorlyn: No switches after the library path in daemon.ini, using 1000010"},
      {"11100", "Vorlyn: Switches \"11100\" are not seven switches (0 or 1; position 6: 0, 1 or "
                "2), using 1110000 (a switch other than 1 is off)"},
      {"11100101", "Vorlyn: Switches \"11100101\" are not seven switches (0 or 1; position 6: 0, "
                   "1 or 2), using 1000010 (a switch other than 1 is off)"},
      {"1x10010", "Vorlyn: Switches \"1x10010\" are not seven switches (0 or 1; position 6: 0, 1 "
                  "or 2), using 1000010 (a switch other than 1 is off)"},
      {"1110030", "Vorlyn: Switches \"1110030\" are not seven switches (0 or 1; position 6: 0, 1 "
                  "or 2), using 1110030 (a switch other than 1 is off)"},
      {"2110010", "Vorlyn: Switches \"2110010\" are not seven switches (0 or 1; position 6: 0, 1 "
                  "or 2), using 2110010 (a switch other than 1 is off)"},
  };
  for (const Case& c : cases) {
    // Same order as in Startup: normalise first, then report on the raw text. "1110030" shows that
    // a text can be reported and still be used unchanged, because a seven-character number is kept
    // as written.
    const std::string used = NormaliseParameter(c.text);
    EXPECT_EQ(ParameterProblem(c.text, used), c.want) << (c.text ? c.text : "(null)");
  }
  // A long or multi-line text is shown on one line, cut at 32 characters.
  const std::string long_text = "1\n" + std::string(40, '1');
  // The text has 42 characters, a line break among them, so 32 are taken and "..." follows.
  const std::string shown = ParameterProblem(long_text.c_str(), "1000010");
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  EXPECT_NE(shown.find("...\" are not"), std::string::npos) << shown;
}

TEST(ParameterString, SwitchesFollowTheirCharacters) {
  ResetPluginState();
  // Positions 1, 3, 4 and 5 are on and position 2 is off, so a switch reading its neighbour's
  // position would be noticed around position 2.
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
  // Brings back the statistics mode as well as the characters.
  ResetPluginState();
  EXPECT_EQ(ParameterString(), "1000010");
  EXPECT_EQ(StatisticsMode(), 1);
}

}  // namespace
}  // namespace vorlyn::host
