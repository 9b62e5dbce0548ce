#include "lists/subject_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/plugin_state.h"
#include "tests/testhost/test_host.h"

namespace vorlyn::lists {
namespace {

using testing::LogEntry;
using testing::TestHost;
using Entries = std::vector<std::string>;

class SubjectFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    ResetSubjectFilter();
  }
  void TearDown() override { ResetSubjectFilter(); }
  TestHost host_;
};

TEST_F(SubjectFilterTest, MatchRules) {
  ReplaceSubjectFilter({"Watches", "Sale", "Deals", "Win!"});
  struct Case {
    const char* name;
    const char* subject;
    bool want;
  };
  const Case cases[] = {
      {"long signature inside", "Cheap Watches now", true},
      {"long signature alone", "Watches", true},
      {"long signature at the end", "Rolex Watches", true},
      {"long signature in other case", "cheap watches now", false},
      {"long signature cut short", "Cheap Watche", false},
      {"short signature equal", "Sale", true},
      {"short signature inside", "Big Sale today", false},
      {"short signature with a blank", "Sale ", false},
      {"short signature in other case", "sale", false},
      {"five characters is long", "Hot Deals inside", true},
      {"four characters is short", "You Win!", false},
      {"four characters equal", "Win!", true},
      {"no signature", "Meeting notes", false},
      {"empty subject", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubjectFilterMatch(c.subject), c.want) << c.name;
  }
}

TEST_F(SubjectFilterTest, EmptyFilterMatchesNothing) {
  EXPECT_FALSE(SubjectFilterMatch("Cheap Watches now"));
  EXPECT_FALSE(SubjectFilterMatch(""));
}

TEST_F(SubjectFilterTest, LoadFromFile) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    Entries want;
    LogEntry want_log;
  };
  const LogEntry found{10, 20, "Vorlyn: Spam signatures found"};
  const Case cases[] = {
      {"CR LF", "Watches\r\nSale\r\n", {"Watches", "Sale"}, found},
      {"lone LF", "Watches\nSale\n", {"Watches", "Sale"}, found},
      {"mixed, last line without end",
       "Watches\r\nSale\nDeals",
       {"Watches", "Sale", "Deals"},
       found},
      {"empty lines skipped", "\r\nWatches\r\n\r\n\nSale\r\n\r\n", {"Watches", "Sale"}, found},
      {"blanks are part of the signature", " Sale \r\n\t\r\n", {" Sale ", "\t"}, found},
      {"lone CR stays in the line", "a\rb\r\n", {"a\rb"}, found},
      {"file order kept, duplicates kept", "b\na\nb\n", {"b", "a", "b"}, found},
      {"empty file", "", {}, found},
      {"only line ends", "\r\n\n\r\n", {}, found},
      {"missing file", nullptr, {}, {10, 25, "Vorlyn: No spam signatures found"}},
  };
  for (const Case& c : cases) {
    std::remove("smtpspam.sig");
    if (c.file != nullptr) host_.work_dir().Write("smtpspam.sig", c.file);
    // Whatever the filter held before is replaced, also when the file is missing.
    ReplaceSubjectFilter({"Old entry"});
    const size_t before = host_.log().size();
    LoadSpamSignatures();
    EXPECT_EQ(SubjectFilterEntries(), c.want) << c.name;
    const std::vector<LogEntry> log = host_.log();
    ASSERT_EQ(log.size(), before + 1) << c.name;
    EXPECT_EQ(log.back(), c.want_log) << c.name;
  }
}

TEST_F(SubjectFilterTest, LoadedSignaturesMatch) {
  host_.work_dir().Write("smtpspam.sig", "Watches\r\nSale\r\n");
  LoadSpamSignatures();
  EXPECT_TRUE(SubjectFilterMatch("Cheap Watches now"));
  EXPECT_TRUE(SubjectFilterMatch("Sale"));
  EXPECT_FALSE(SubjectFilterMatch("Sale\r"));
}

TEST_F(SubjectFilterTest, DirectoryInPlaceOfTheFileCountsAsMissing) {
  host_.work_dir().MakeDir("smtpspam.sig");
  ReplaceSubjectFilter({"Old entry"});
  LoadSpamSignatures();
  EXPECT_TRUE(SubjectFilterEntries().empty());
  EXPECT_EQ(host_.LogTexts().back(), "Vorlyn: No spam signatures found");
}

TEST_F(SubjectFilterTest, AddAppendsInOrder) {
  ReplaceSubjectFilter({"Watches"});
  SubjectFilterAdd("Offer");
  SubjectFilterAdd("Re: Offer");
  SubjectFilterAdd("");
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"Watches", "Offer", "Re: Offer"}));
  EXPECT_TRUE(SubjectFilterMatch("Offer"));
}

TEST_F(SubjectFilterTest, AddedSubjectKeepsToOneLine) {
  SubjectFilterAdd(std::string("a\r\nb\0c", 6));
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"a  b c"}));
}

TEST_F(SubjectFilterTest, ReplaceDropsEmptyEntriesAndKeepsOrder) {
  SubjectFilterAdd("Learned");
  ReplaceSubjectFilter({"", "Sale", "", " ", "Watches", ""});
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"Sale", " ", "Watches"}));
  EXPECT_FALSE(SubjectFilterMatch("Learned"));
  ReplaceSubjectFilter({});
  EXPECT_TRUE(SubjectFilterEntries().empty());
}

TEST_F(SubjectFilterTest, ResetEmptiesTheFilter) {
  ReplaceSubjectFilter({"Sale"});
  ResetSubjectFilter();
  EXPECT_TRUE(SubjectFilterEntries().empty());
  EXPECT_FALSE(SubjectFilterMatch("Sale"));
}

}  // namespace
}  // namespace vorlyn::lists
