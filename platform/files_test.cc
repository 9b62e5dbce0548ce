/*
 * Tests whole-file replacement and reading, and the errors of loading a library, on files in a
 * work directory.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/library.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::platform {
namespace {

TEST(Files, WriteAtomicallyReplacesAndReadsBack) {
  testing::WorkDir dir;
  ASSERT_TRUE(WriteFileAtomically("f.txt", "one"));
  // Nine bytes with a zero in the middle show that the size counts, not a terminator.
  ASSERT_TRUE(WriteFileAtomically("f.txt", std::string("two\0three", 9)));
  std::string got;
  ASSERT_TRUE(ReadWholeFile("f.txt", &got));
  EXPECT_EQ(got, std::string("two\0three", 9));
  dir.MakeDir("folder");
  EXPECT_FALSE(ReadWholeFile("folder", &got));
  // The string still held the nine bytes of the read above, so this also shows that a failed read
  // empties it.
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(ReadWholeFile("missing", &got));
}

TEST(Library, MissingFileOrNotALibraryGivesAnError) {
  testing::WorkDir dir;
  std::string error;
  EXPECT_EQ(Library::Open("absent.so", &error), nullptr);
  EXPECT_FALSE(error.empty());
  dir.Write("fake.so", "not an ELF file");
  error.clear();
  EXPECT_EQ(Library::Open("fake.so", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vorlyn::platform
