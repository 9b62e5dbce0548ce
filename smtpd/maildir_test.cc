#include "smtpd/maildir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testing/work_dir.h"

namespace vorlyn::smtpd {
namespace {

namespace fs = std::filesystem;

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

TEST(MaildirTest, AFileInTheWayIsAnError) {
  testing::WorkDir dir;
  dir.Write("blocked", "a file, not a folder");
  std::string error;
  EXPECT_FALSE(DeliverToMaildirs({"mail/fine", "blocked/box"}, "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(Files("mail/fine/new").empty());
  EXPECT_TRUE(Files("mail/fine/tmp").empty());
}

}  // namespace
}  // namespace vorlyn::smtpd
