/*
 * Checks the INI grammar, the length limits, the section listing and the process-wide copy of
 * MERCURY.INI. The tests write real files through a WorkDir and load them by bare name, so its
 * directory has to be the current one while they run. Most go through Load, which returns a fresh
 * list for the lookups.
 */
#include "support/ini.h"

#include <gtest/gtest.h>

#include "support/host_ini.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::support {
namespace {

using testing::WorkDir;

// test.ini stays in dir afterwards, so a test can load the same file a second time.
IniList Load(const WorkDir& dir, const std::string& contents, char separator = '=') {
  dir.Write("test.ini", contents);
  IniList list;
  LoadIniFile("test.ini", list, separator);
  return list;
}

TEST(IniGrammar, LinesTable) {
  // Each row looks up one value. Where two lines could match, want shows which counts: "first
  // entry wins" expects 1 although the second [S] holds 2.
  struct Case {
    const char* name;
    const char* file;
    char separator;
    const char* section;
    const char* key;
    const char* want;
  };
  const std::string long_value(200, 'v');
  const Case cases[] = {
      {"comment cuts value", "[S]\ncount = 5 ; note\n", '=', "S", "count", "5"},
      {"later separators stay", "[S]\nurl = a=b\n", '=', "S", "url", "a=b"},
      {"hash cuts value", "[S]\nx = 1#2\n", '=', "S", "x", "1"},
      {"hash line skipped", "[S]\n#x = 1\nx = 2\n", '=', "S", "x", "2"},
      {"semicolon line skipped", "[S]\n;x = 1\nx = 3\n", '=', "S", "x", "3"},
      {"section trimmed", "[ Main ]\nk=v\n", '=', "Main", "k", "v"},
      {"unclosed section ignored", "[A]\n[Main\nk=v\n", '=', "A", "k", "v"},
      {"text after bracket ignored", "[A] junk\nk=v\n", '=', "A", "k", "v"},
      {"no separator skipped", "[S]\nk v\nk=w\n", '=', "S", "k", "w"},
      {"case-insensitive lookup", "[MixedCase]\nSomeKey=v\n", '=', "mixedcase", "somekey", "v"},
      {"first entry wins", "[S]\nk=1\n[S]\nk=2\n", '=', "S", "k", "1"},
      {"crlf lines", "[S]\r\nk = v\r\n", '=', "S", "k", "v"},
      {"colon separator", "[MERCURY]\nLogLevel : 25\n", ':', "MERCURY", "LogLevel", "25"},
      {"before first section", "k=top\n[S]\nk=s\n", '=', "", "k", "top"},
      {"empty key finds nothing", "[S]\n=5\n", '=', "S", "", ""},
      {"missing section", "[S]\nk=v\n", '=', "T", "k", ""},
      {"lone CR is not a line end", "[S]\nk=a\rb=c\n", '=', "S", "k", "a\rb=c"},
  };
  WorkDir dir;
  for (const Case& c : cases) {
    IniList list = Load(dir, c.file, c.separator);
    EXPECT_EQ(ReadIniValue(c.section, c.key, list), c.want) << c.name;
  }
}

TEST(IniGrammar, NulByteInLineDoesNotEndTheFile) {
  WorkDir dir;
  // The length is given because the text would otherwise end at the NUL: 4 characters for the
  // header, 9 for the line with the NUL and 4 for the last line make 17.
  IniList list = Load(dir, std::string("[S]\na=1\0tail\nb=2\n", 17));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Value, std::string("1\0tail", 6));
  EXPECT_EQ(ReadIniValue("S", "b", list), "2");
}

TEST(IniGrammar, EntryLineCountsOnlyFirst128Characters) {
  WorkDir dir;
  // The line is 200 characters long. The cut to 128 includes the 4 of "key=", which leaves 124 for
  // the value.
  IniList list = Load(dir, "[S]\nkey=" + std::string(200 - 4, 'v') + "\n");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Value, std::string(128 - 4, 'v'));
}

TEST(IniGrammar, HugeLinesAndSectionsAreCut) {
  WorkDir dir;
  std::string big(100000, 'x');
  // The header is longer than the limit as well, yet its "]" must be found, so that k=v lands in a
  // section whose name is cut to 128.
  IniList list = Load(dir, "[" + big + "]\n" + big + "=" + big + "\nk=v\n");
  ASSERT_EQ(list.size(), 1u);  // the long line has no separator within its first 128
  EXPECT_EQ(list[0].Section.size(), kIniTextMax);
  EXPECT_EQ(list[0].Key, "k");
}

TEST(IniGrammar, HashOrSemicolonSeparatorTakesWholeLineAsKey) {
  WorkDir dir;
  // With '#' as separator the "=" has no meaning and stays in the key.
  IniList list = Load(dir, "[S]\nsome entry = x\n", '#');
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Key, "some entry = x");
  EXPECT_EQ(list[0].Value, "");
}

TEST(IniGrammar, MissingFileOrDirectoryLeavesListUnchanged) {
  WorkDir dir;
  // A directory under the file's name exists but cannot be read as a file, a second way for
  // loading to fail.
  dir.MakeDir("folder.ini");
  // The list starts with an entry so that a load that emptied it would be noticed.
  IniList list = {{"S", "k", "v"}};
  LoadIniFile("absent.ini", list, '=');
  LoadIniFile("folder.ini", list, '=');
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(ReadIniValue("S", "k", list), "v");
}

TEST(IniGrammar, LoadAppendsAndRepeatedKeysStaySeparate) {
  WorkDir dir;
  IniList list = Load(dir, "[S]\nk=1\nk=2\n");
  // Two entries from each of two loads make four; equal keys are not merged.
  LoadIniFile("test.ini", list, '=');
  EXPECT_EQ(list.size(), 4u);
  FreeIniList(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(ReadIniValue("S", "k", list), "");
}

TEST(IniSectionText, KeysWithAndWithoutValues) {
  WorkDir dir;
  IniList list = Load(dir, "[DOMAINS]\nhost: [1.2.3.4]\nmail: example.com\n[Other]\nx: y\n", ':');
  EXPECT_EQ(ReadSectionText("domains", list, true), "host [1.2.3.4]\r\nmail example.com\r\n");
  EXPECT_EQ(ReadSectionText("DOMAINS", list, false), "host\r\nmail\r\n");
  EXPECT_EQ(ReadSectionText("", list, true), "");
  EXPECT_EQ(ReadSectionText("Nope", list, true), "");
}

TEST(HostIni, LoadsHostIniAndReloadDoesNotDuplicate) {
  WorkDir dir;
  dir.Write("MERCURY.INI", "[MERCURY]\nLogLevel: 25\n[DOMAINS]\na: b\n");
  // The copy is shared by the whole process, so this needs every earlier test to leave it empty;
  // FreeHostIni below does so for later ones.
  EXPECT_EQ(ReadHostIni("MERCURY", "LogLevel"), "");  // not loaded yet
  LoadHostIni();
  // The second load must replace the first, or the DOMAINS text below would hold "a b" twice.
  LoadHostIni();
  EXPECT_EQ(ReadHostIni("mercury", "loglevel"), "25");
  EXPECT_EQ(ReadHostSection("DOMAINS", true), "a b\r\n");
  FreeHostIni();
  EXPECT_EQ(ReadHostIni("MERCURY", "LogLevel"), "");
  EXPECT_EQ(ReadHostSection("DOMAINS", true), "");
}

}  // namespace
}  // namespace vorlyn::support
