/*
 * Checks the journal detection, the level mapping, the two line forms of HostLog and the exact
 * layout of timestamps and session lines. Output to standard error is caught by pointing
 * descriptor 2 at a file for the length of a call, and log files are read back from a temporary
 * work folder. Since the time differs on each run, the tests compare what follows it at fixed
 * offsets, or look for a second within the span of the call.
 */
#include "hostkit/host_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>

#include "tests/testing/work_dir.h"

namespace vorlyn::hostkit {
namespace {

using vorlyn::testing::WorkDir;

// Builds the value in the form IsJournalStream parses, from the same two stat fields it compares.
std::string DeviceInode(int fd) {
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(HostLogTest, JournalStreamIsRecognisedOnlyForTheNamedFile) {
  WorkDir dir;
  dir.Write("a", "");
  dir.Write("b", "");
  // The relative names work because WorkDir makes its folder the current one.
  const int a = open("a", O_RDONLY);
  const int b = open("b", O_RDONLY);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const std::string named = DeviceInode(a);
  // The malformed values are derived from the valid one: if that is "8:123", the cut one is "8:"
  // and the other "8:123x". The same descriptor goes with them, so only the parsing can make the
  // answer false.
  struct Case {
    const char* name;
    int fd;
    std::string value;
    bool want;
  } cases[] = {
      {"the named file", a, named, true},
      {"another file", b, named, false},
      {"trailing text", a, named + "x", false},
      {"inode missing", a, named.substr(0, named.find(':') + 1), false},
      {"not numbers", a, "dev:ino", false},
      {"empty", a, "", false},
      {"closed descriptor", 1000, named, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsJournalStream(c.fd, c.value.c_str()), c.want) << c.name;
  }
  EXPECT_FALSE(IsJournalStream(a, nullptr));
  close(a);
  close(b);
}

TEST(HostLogTest, PrioritiesMapToSyslogLevels) {
  EXPECT_EQ(SyslogLevel(HostLog::kPriorityFailure), 3);
  // 1 and 1000 lie outside the named priorities and show that both ends of the scale are open.
  EXPECT_EQ(SyslogLevel(1), 3);
  EXPECT_EQ(SyslogLevel(HostLog::kPrioritySuccess), 5);
  EXPECT_EQ(SyslogLevel(HostLog::kPriorityInfo), 6);
  EXPECT_EQ(SyslogLevel(HostLog::kPriorityDetail), 7);
  EXPECT_EQ(SyslogLevel(1000), 7);
}

// Runs fn with standard error sent to the file err, and returns what was written there.
template <class Fn>
std::string CaptureStderr(const WorkDir& dir, Fn fn) {
  // Text still buffered from earlier belongs to the real standard error, so it is flushed before
  // descriptor 2 is redirected.
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open((dir.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);
  fn();
  // Flushed before descriptor 2 is restored; otherwise text left in the buffer could reach the
  // real standard error and be missing from the file.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return dir.Read("err");
}

TEST(HostLogTest, JournalFormIsOneLinePerEntryWithThePriorityInFront) {
  WorkDir dir;
  HostLog log;
  // No file is opened, so the entries go to standard error by default.
  log.UseJournalForm(true);
  const std::string out = CaptureStderr(dir, [&] {
    // The line break inside the text must come out as the four characters \x0A, or the journal
    // would take one entry for two.
    log.Failure("cannot open\nthe file");
    log.Write(HostLog::kCategoryGeneral, HostLog::kPrioritySuccess, "loaded\r\n");
    log.Write(HostLog::kCategoryGeneral, HostLog::kPriorityDetail, "detail");
  });
  EXPECT_EQ(out,
            "<3>[10/10] cannot open\\x0Athe file\n"
            "<5>[10/15] loaded\\x0D\\x0A\n"
            "<7>[10/25] detail\n");
}

TEST(HostLogTest, PlainFormCarriesTheTimeAndTheFileKeepsItInBothForms) {
  WorkDir dir;
  HostLog log;
  std::string error;
  // With to_stderr set, each entry goes to both places, so the same call can be checked in the
  // file and in the captured output.
  ASSERT_TRUE(log.Open(dir.path() + "/host.log", true, &error)) << error;
  const std::string plain = CaptureStderr(dir, [&] { log.Info("first"); });
  log.UseJournalForm(true);
  const std::string journal = CaptureStderr(dir, [&] { log.Info("second"); });
  // "YYYY-MM-DD hh:mm:ss.mmm [10/20] first"
  ASSERT_EQ(plain.size(), 24 + std::string("[10/20] first\n").size()) << plain;
  EXPECT_EQ(plain.substr(24), "[10/20] first\n");
  EXPECT_EQ(journal, "<6>[10/20] second\n");
  const std::string file = dir.Read("host.log");
  EXPECT_NE(file.find(" [10/20] first\n"), std::string::npos) << file;
  EXPECT_NE(file.find(" [10/20] second\n"), std::string::npos) << file;
  // The "<N>" prefix belongs to standard error alone; neither text has a '<' of its own, so one in
  // the file would be that prefix.
  EXPECT_EQ(file.find('<'), std::string::npos) << file;
}

TEST(HostLogTest, TimestampIsTheLocalTimeToTheMillisecond) {
  // Asked several times, so that the second call comes from the thread's cached second.
  for (int i = 0; i < 3; ++i) {
    // The second may change during the call, so each second from before to after is accepted, not
    // just one.
    const std::time_t before = std::time(nullptr);
    const std::string stamp = LocalTimestamp();
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(stamp.size(), 23u) << stamp;
    EXPECT_EQ(stamp[19], '.') << stamp;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[20])) &&
                std::isdigit(static_cast<unsigned char>(stamp[21])) &&
                std::isdigit(static_cast<unsigned char>(stamp[22])))
        << stamp;
    bool matched = false;
    for (std::time_t t = before; t <= after; ++t) {
      std::tm tm{};
      localtime_r(&t, &tm);
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
      matched = matched || stamp.compare(0, 19, text) == 0;
    }
    EXPECT_TRUE(matched) << stamp;
    std::string appended = "x";
    AppendLocalTimestamp(appended);
    // The "x" and 23 characters make 24, which shows that the text is added and not put in place
    // of what was there.
    EXPECT_EQ(appended.size(), 24u) << appended;
  }
}

TEST(HostLogTest, SessionLineIsTimeTagKindAndPrintableText) {
  std::string line = "kept ";
  AppendSessionLine(line, " [42] ", '<', "MAIL FROM:<a@b.example>\r\n");
  ASSERT_GT(line.size(), 5u + 23u);
  EXPECT_EQ(line.substr(0, 5), "kept ");
  // 5 skips "kept "; the dot is at offset 19 of the timestamp, and the tag begins after its 23
  // characters.
  EXPECT_EQ(line[5 + 19], '.') << line;
  EXPECT_EQ(line.substr(5 + 23), " [42] < MAIL FROM:<a@b.example>\\x0D\\x0A\n");
}

}  // namespace
}  // namespace vorlyn::hostkit
