/*
 * Exercises Maildir delivery on real folders. A test opens a WorkDir, delivers to relative paths
 * inside it, then lists new/ and tmp/ to see which files are left. Success is judged by the
 * content in new/ and an empty tmp/, failure by both folders being empty for the copies under
 * test. The WorkDir has to come first, because the relative paths are resolved from the folder it
 * provides.
 */
#include "smtpd/maildir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testing/work_dir.h"

namespace vorlyn::smtpd {
namespace {

namespace fs = std::filesystem;

// A missing folder gives an empty list, so an emptiness check also holds when delivery failed
// before creating the folder. The names keep the folder prefix and can be passed to dir.Read as
// they are.
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().string());
  return names;
}

TEST(MaildirTest, EveryCopyLandsInNewAndNothingStaysInTmp) {
  testing::WorkDir dir;
  std::string error;
  ASSERT_TRUE(DeliverToMaildirs({"mail/a", "mail/b"}, "Subject: x\n\nbody\n", &error)) << error;
  for (const char* box : {"mail/a", "mail/b"}) {
    const auto fresh = Files(std::string(box) + "/new");
    ASSERT_EQ(fresh.size(), 1u) << box;
    EXPECT_EQ(dir.Read(fresh[0]), "Subject: x\n\nbody\n");
    EXPECT_TRUE(Files(std::string(box) + "/tmp").empty()) << box;
    EXPECT_TRUE(fs::is_directory(std::string(box) + "/cur")) << box;
  }
  // A second delivery into the same Maildir must leave two files: a repeated name would let the
  // rename replace the first message and the count would stay at 1.
  ASSERT_TRUE(DeliverToMaildirs({"mail/a"}, "second", &error));
  EXPECT_EQ(Files("mail/a/new").size(), 2u) << "unique names";
}

TEST(MaildirTest, AFailedCopyTakesBackTheOthers) {
  testing::WorkDir dir;
  std::string error;
  ASSERT_TRUE(EnsureMaildir("mail/ok", &error));
  ASSERT_TRUE(EnsureMaildir("mail/locked", &error));
  // The second mailbox's tmp/ cannot take a file (a plain file in its place fails for root
  // too, which a read-only folder would not); the first copy is written by then.
  ASSERT_EQ(rmdir("mail/locked/tmp"), 0);
  dir.Write("mail/locked/tmp", "not a folder");
  EXPECT_FALSE(DeliverToMaildirs({"mail/ok", "mail/locked"}, "x", &error));
  EXPECT_NE(error.find("mail/locked/tmp"), std::string::npos) << error;
  EXPECT_TRUE(Files("mail/ok/new").empty());
  EXPECT_TRUE(Files("mail/ok/tmp").empty());
}

// Here making the folder fails rather than writing the file: "blocked" is a plain file, so
// blocked/box cannot be created under it.
TEST(MaildirTest, AFileInTheWayIsAnError) {
  testing::WorkDir dir;
  dir.Write("blocked", "a file, not a folder");
  std::string error;
  EXPECT_FALSE(DeliverToMaildirs({"mail/fine", "blocked/box"}, "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(Files("mail/fine/new").empty());
  EXPECT_TRUE(Files("mail/fine/tmp").empty());
}

TEST(MaildirTest, CopiesFromAFileWithTheirOwnHeadsInPrivateFolders) {
  testing::WorkDir dir;
  dir.Write("body", std::string(200 * 1024, 'b') + "end\n");
  const int fd = open("body", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string error;
  // 204800 bytes of 'b' plus the four of "end\n", exactly the length of the file.
  const size_t size = 200 * 1024 + 4;
  ASSERT_TRUE(DeliverToMaildirs({{"mail/d/a", "A: 1\n"}, {"mail/outbound", "B: 2\n"}}, fd, size,
                                &error))
      << error;
  close(fd);
  const auto a = Files("mail/d/a/new");
  const auto b = Files("mail/outbound/new");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(dir.Read(a[0]), "A: 1\n" + std::string(200 * 1024, 'b') + "end\n");
  // The head "B: 2\n" is five characters, so the sixth shows that the body follows it directly.
  EXPECT_EQ(dir.Read(b[0]).substr(0, 6), "B: 2\nb");
  for (const char* folder : {"mail", "mail/d", "mail/d/a", "mail/d/a/new", "mail/d/a/tmp",
                             "mail/d/a/cur", "mail/outbound"}) {
    struct stat st{};
    ASSERT_EQ(stat(folder, &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

TEST(MaildirTest, ABodyShorterThanSaidFailsWithNoCopyLeft) {
  testing::WorkDir dir;
  dir.Write("body", "short");
  const int fd = open("body", O_RDONLY);
  std::string error;
  // Five bytes exist where 100 are promised, so reading hits the end of the file early, which must
  // count as a failure for both copies.
  EXPECT_FALSE(DeliverToMaildirs({{"mail/a", ""}, {"mail/b", ""}}, fd, 100, &error));
  close(fd);
  for (const char* folder : {"mail/a/new", "mail/a/tmp", "mail/b/new", "mail/b/tmp"}) {
    EXPECT_TRUE(Files(folder).empty()) << folder;
  }
}

}  // namespace
}  // namespace vorlyn::smtpd
