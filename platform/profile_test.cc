/*
 * Runs the profile reader and writer on real files and compares the returned values or the
 * resulting bytes. The profiles are named by relative path, so each test relies on its WorkDir
 * being the current directory.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testing/work_dir.h"

namespace vorlyn::platform {
namespace {

using testing::WorkDir;

TEST(ProfileRead, Lookups) {
  WorkDir dir;
  // The first value holds a semicolon and ends in a blank, to show that only the blank is dropped.
  // [Other] repeats the key, so a lookup that ignored the section could return "wrong".
  dir.Write("daemon.ini",
            "; daemons\r\n[Daemons]\r\nVorlyn = /opt/vorlyn.so;1000010 \r\nQuoted=\"a b\"\r\n"
            "[Other]\r\nVorlyn=wrong\r\n");
  struct Case {
    const char* section;
    const char* key;
    size_t max;
    const char* want;
  };
  const Case cases[] = {
      {"Daemons", "Vorlyn", 512, "/opt/vorlyn.so;1000010"},
      {"daemons", "VORLYN", 512, "/opt/vorlyn.so;1000010"},
      {"Daemons", "Quoted", 512, "a b"},
      {"Daemons", "Missing", 512, "dflt"},
      {"Missing", "Vorlyn", 512, "dflt"},
      {"Daemons", "Vorlyn", 4, "/opt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadProfileString("daemon.ini", c.section, c.key, "dflt", c.max), c.want)
        << c.section << "/" << c.key;
  }
  EXPECT_EQ(ReadProfileString("absent.ini", "Daemons", "Vorlyn", "", 512), "");
}

TEST(ProfileWrite, Table) {
#ifdef _WIN32
  GTEST_SKIP() << "the system's writer lays the file out its own way (tests/windows)";
#endif
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  };
  // The rewritten line loses the blanks around '=' but keeps its CRLF. An added key goes before
  // the blank line that ends its section, and a last line without a newline stays without one.
  const Case cases[] = {
      {"replace in place, other lines kept",
       "; top\r\n[Daemons]\r\nOther=x;1\r\nVorlyn = "
       "old;0000000\r\nLast=y\r\n[Next]\r\nVorlyn=z\r\n",
       "; top\r\n[Daemons]\r\nOther=x;1\r\nVorlyn=new;1100010\r\nLast=y\r\n[Next]\r\nVorlyn=z\r\n"},
      {"key added at end of its section", "[Daemons]\nA=1\n\n[Next]\nB=2\n",
       "[Daemons]\nA=1\nVorlyn=new;1100010\n\n[Next]\nB=2\n"},
      {"section added at end", "[Other]\nA=1\n", "[Other]\nA=1\n[Daemons]\nVorlyn=new;1100010\n"},
      {"no final newline", "[Daemons]\nVorlyn=old", "[Daemons]\nVorlyn=new;1100010"},
      {"empty file", "", "[Daemons]\nVorlyn=new;1100010\n"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no case starts from the file another one wrote.
    WorkDir dir;
    dir.Write("daemon.ini", c.before);
    ASSERT_TRUE(WriteProfileString("daemon.ini", "Daemons", "Vorlyn", "new;1100010")) << c.name;
    EXPECT_EQ(dir.Read("daemon.ini"), c.after) << c.name;
  }
}

TEST(ProfileWrite, FailureWritesNothing) {
  WorkDir dir;
  EXPECT_FALSE(WriteProfileString("missing/daemon.ini", "Daemons", "Vorlyn", "new"));
  dir.MakeDir("daemon.ini");  // rename over a folder fails
  EXPECT_FALSE(WriteProfileString("daemon.ini", "Daemons", "Vorlyn", "new"));
  // The folder daemon.ini is itself the one expected entry; a leftover temporary file would make
  // it two.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 1u) << "no temporary file may be left behind";
}

}  // namespace
}  // namespace vorlyn::platform
