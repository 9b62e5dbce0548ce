// Writing one key of a profile file through the system's own writer, which lays the file out
// its own way (line ends, blank lines): what must hold is what the file then says, and that
// the replacement leaves nothing else behind.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testing/work_dir.h"

namespace vorlyn::platform {
namespace {

using testing::WorkDir;

// Counts overlapping matches too, since the search resumes one character after the last hit; part
// must not be empty.
int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WindowsProfileWrite, FileSaysTheNewValueAndKeepsTheRest) {
  struct Read {
    const char* section;
    const char* key;
    const char* want;
  };
  // The reads list only what was there before and must survive; the key being written is checked
  // for every case. In the first case [Next] has a Vorlyn of its own, which shows that the write
  // stays within its section.
  struct Case {
    const char* name;
    const char* before;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {"replace in place",
       "; top\r\n[Daemons]\r\nOther=x;1\r\nVorlyn = "
       "old;0000000\r\nLast=y\r\n[Next]\r\nVorlyn=z\r\n",
       {{"Daemons", "Other", "x;1"}, {"Daemons", "Last", "y"}, {"Next", "Vorlyn", "z"}}},
      {"key added to its section",
       "[Daemons]\nA=1\n\n[Next]\nB=2\n",
       {{"Daemons", "A", "1"}, {"Next", "B", "2"}}},
      {"section added", "[Other]\nA=1\n", {{"Other", "A", "1"}}},
      {"no final line end", "[Daemons]\nVorlyn=old", {}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, because the last check counts the files in it.
    WorkDir dir;
    dir.Write("daemon.ini", c.before);
    ASSERT_TRUE(WriteProfileString("daemon.ini", "Daemons", "Vorlyn", "new;1100010"));
    EXPECT_EQ(ReadProfileString("daemon.ini", "Daemons", "Vorlyn", "", 512), "new;1100010");
    for (const Read& r : c.reads) {
      EXPECT_EQ(ReadProfileString("daemon.ini", r.section, r.key, "", 512), r.want) << r.key;
    }
    // The raw text is searched as well, since a second [Daemons] section or a leftover old line
    // could go unnoticed when reading by key.
    const std::string after = dir.Read("daemon.ini");
    EXPECT_EQ(Count(after, "[Daemons]"), 1) << after;
    EXPECT_EQ(Count(after, "new;1100010"), 1) << after;
    EXPECT_EQ(after.find("old"), std::string::npos) << after;
    if (std::string(c.before).find("; top") != std::string::npos) {
      EXPECT_EQ(after.find("; top"), 0u) << "comments stay where they were: " << after;
    }
    // Only daemon.ini itself may be there, so exactly one entry is expected.
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
    EXPECT_EQ(entries, 1u) << "no temporary file may be left behind";
  }
}

TEST(WindowsProfileWrite, MissingFileIsCreated) {
  WorkDir dir;
  ASSERT_TRUE(WriteProfileString("daemon.ini", "Daemons", "Vorlyn", "v"));
  // Section and key are asked for in other letter case than they were written, so the lookup must
  // ignore case.
  EXPECT_EQ(ReadProfileString("daemon.ini", "daemons", "VORLYN", "", 512), "v");
}

}  // namespace
}  // namespace vorlyn::platform
