/*
 * Drives the subject filter through its public functions and checks which subjects match, what the
 * live list holds and in which order, and when learned signatures drop out. The filter is one
 * state for the whole process, so the fixture empties it around each test. Signature files are
 * written through the test host's work directory but partly removed by bare name, so that
 * directory has to be the current one. Time comes from a fake clock: a test sets it, learns a
 * subject, then advances it past or just short of the lifetime.
 */
#include "lists/subject_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "tests/testing/fake_clock.h"
#include "tests/testhost/test_host.h"

namespace vorlyn::lists {
namespace {

using testing::FakeClock;
using testing::LogEntry;
using testing::TestHost;
using Entries = std::vector<std::string>;

class SubjectFilterTest : public ::testing::Test {
 protected:
  // The filter outlives the fixture object, so it is emptied here as well as in TearDown; entries
  // left by other code in the same process would otherwise show up in the exact list comparisons.
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    ResetSubjectFilter();
  }
  void TearDown() override {
    ResetSubjectFilter();
    settings::ResetSettings();
  }
  // Writes a whole settings file with one section and loads it. The argument is the body of that
  // section, with its own CR LF after each line; an empty one leaves the defaults in force.
  void Settings(const std::string& subjects_section) {
    host_.work_dir().Write("vorlyn.ini", "[Subjects]\r\n" + subjects_section);
    settings::LoadOwnSettings();
  }
  // What the dialog's Save writes into "smtpspam.sig".
  static std::string SignatureFileText() {
    // Built from the live entries, so an expired learned signature is not written. Learned and
    // administrator's lines look alike here; the difference lies only in the learn times saved
    // beside them.
    std::string text;
    for (const std::string& entry : SubjectFilterEntries()) text += entry + "\r\n";
    return text;
  }
  TestHost host_;
};

TEST_F(SubjectFilterTest, MatchRules) {
  // The filter is empty before this, so all four entries become the administrator's and length
  // alone decides how they match: "Deals" has 5 characters and is found inside a subject, "Win!"
  // has 4 and must equal it.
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
  // The entry tells whether the file could be read, not whether it held anything: an empty file
  // and one of bare line ends expect it too, with an empty list.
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
    // The file of the previous case would otherwise still be there for the missing-file case. On
    // the first pass there may be nothing to remove, so the result is not looked at.
    std::remove("smtpspam.sig");
    if (c.file != nullptr) host_.work_dir().Write("smtpspam.sig", c.file);
    // Whatever the filter held before is replaced, also when the file is missing.
    ReplaceSubjectFilter({"Old entry"});
    // Taken after the replacement above, so that only what the load itself logs is counted.
    const size_t before = host_.log().size();
    LoadSpamSignatures();
    EXPECT_EQ(SubjectFilterEntries(), c.want) << c.name;
    const std::vector<LogEntry> log = host_.log();
    // Asserts exactly one new entry, and stops the test otherwise, as back() on an empty log would
    // be undefined.
    ASSERT_EQ(log.size(), before + 1) << c.name;
    EXPECT_EQ(log.back(), c.want_log) << c.name;
  }
}

TEST_F(SubjectFilterTest, LoadedSignaturesMatch) {
  host_.work_dir().Write("smtpspam.sig", "Watches\r\nSale\r\n");
  LoadSpamSignatures();
  EXPECT_TRUE(SubjectFilterMatch("Cheap Watches now"));
  EXPECT_TRUE(SubjectFilterMatch("Sale"));
  // Shows that the CR of the line end is cut off: had it been kept, the four-character rule would
  // make this subject the equal one and "Sale" would fail.
  EXPECT_FALSE(SubjectFilterMatch("Sale\r"));
}

TEST_F(SubjectFilterTest, ReloadTakesTheFileAndKeepsWhatWasLearnedSinceTheSave) {
  host_.work_dir().Write("smtpspam.sig", "Watches\r\nSale\r\n");
  LoadSpamSignatures();
  SubjectFilterAdd("Learned today");
  // The administrator drops "Sale" and adds "Pills"; the learned subject was never saved.
  host_.work_dir().Write("smtpspam.sig", "Watches\r\nPills\r\n");
  ReloadSpamSignatures();
  // The file's lines come first in file order, and the learned signature that the file does not
  // list follows them.
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"Watches", "Pills", "Learned today"}));
  EXPECT_FALSE(SubjectFilterMatch("Sale"));
  EXPECT_TRUE(SubjectFilterMatch("Pills for you"));
  EXPECT_TRUE(SubjectFilterMatch("Learned today"));
  // It stays learned (with its time), so it is saved as learned and may expire.
  EXPECT_NE(LearnedSignatureFileText().find(" Learned today\r\n"), std::string::npos);
  // Without the file, only the learned signatures stay.
  std::remove((host_.work_dir().path() + "/smtpspam.sig").c_str());
  ReloadSpamSignatures();
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"Learned today"}));
}

// On some platforms a directory can be opened for reading and only the read fails, so a successful
// open does not show that there is a file.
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
  // "Offer" is contained in this subject, yet both are listed: whether a subject is already there
  // is decided by equality, not by a match inside it.
  SubjectFilterAdd("Re: Offer");
  SubjectFilterAdd("");
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"Watches", "Offer", "Re: Offer"}));
  EXPECT_TRUE(SubjectFilterMatch("Offer"));
}

TEST_F(SubjectFilterTest, AddedSubjectKeepsToOneLine) {
  // The length is given because construction from a plain C string would end at the NUL. Each of
  // the three control characters becomes one blank, so the six characters stay six.
  SubjectFilterAdd(std::string("a\r\nb\0c", 6));
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"a  b c"}));
}

TEST_F(SubjectFilterTest, ReplaceDropsEmptyEntriesAndKeepsOrder) {
  SubjectFilterAdd("Learned");
  // A single blank is not an empty entry and stays. "Learned" is absent from the new list and
  // goes, whereas a reload from the file would have kept it.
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

// Milliseconds in a day, 24 * 60 * 60 * 1000. The type is 64 bits wide because 3000 days come to
// 259,200,000,000 ms, which 32 bits cannot hold.
constexpr uint64_t kDay = 86400000;

TEST_F(SubjectFilterTest, LearnedSignaturesExpireAdministratorsDoNot) {
  struct Case {
    const char* name;
    const char* settings;
    uint64_t later;  // ms after the learning
    bool want_learned;
  };
  // The lifetime ends exactly at its length: with 7 days, a signature is live at an age of
  // 604,799,999 ms and gone at 604,800,000.
  const Case cases[] = {
      {"default lifetime, a day later", "", kDay, true},
      {"default lifetime, 1 ms short of 7 days", "", 7 * kDay - 1, true},
      {"default lifetime, 7 days", "", 7 * kDay, false},
      {"one day", "Learned_Days=1\r\n", kDay, false},
      {"0 keeps them for ever", "Learned_Days=0\r\n", 3000 * kDay, true},
  };
  for (const Case& c : cases) {
    settings::ResetSettings();
    Settings(c.settings);
    FakeClock::SetTicks(1000);
    // Drops the learned signature that an earlier case may have left, so that the next line learns
    // it afresh at tick 1000 and not as a duplicate with an old time.
    ReplaceSubjectFilter({"Administrator's"});
    SubjectFilterAdd("Learned offer");
    FakeClock::Advance(c.later);
    EXPECT_EQ(SubjectFilterMatch("Learned offer"), c.want_learned) << c.name;
    EXPECT_TRUE(SubjectFilterMatch("Administrator's")) << c.name;
    const Entries want = c.want_learned ? Entries{"Administrator's", "Learned offer"}
                                        : Entries{"Administrator's"};
    EXPECT_EQ(SubjectFilterEntries(), want) << c.name;
    // Expired signatures are already hidden from matching and listing before this call, so the
    // clean-up must change nothing that a caller can see, and must not take live ones with it.
    ExpireLearnedSignatures();
    EXPECT_EQ(SubjectFilterEntries(), want) << c.name << ", after the clean-up";
  }
}

TEST_F(SubjectFilterTest, LearnedLimitDropsTheOldestLearnedAndLogsOnce) {
  Settings("Learned_Max=3\r\n");
  ReplaceSubjectFilter({"Admin one"});
  // The fourth and fifth subjects each push out the oldest learned one, 1 and then 2. The
  // administrator's entry does not count towards the three, and two overruns still give one log
  // line.
  for (int i = 1; i <= 5; ++i) SubjectFilterAdd("Learned " + std::to_string(i));
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"Admin one", "Learned 3", "Learned 4", "Learned 5"}));
  EXPECT_FALSE(SubjectFilterMatch("Learned 1"));
  EXPECT_FALSE(SubjectFilterMatch("Learned 2"));
  EXPECT_TRUE(SubjectFilterMatch("Learned 5"));
  EXPECT_TRUE(SubjectFilterMatch("Admin one"));
  const std::vector<std::string> texts = host_.LogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Vorlyn: Learned subject signatures reached the limit of 3, the oldest "
                       "learned are dropped"),
            1);
}

// Enough learning to go through several full rebuilds of the matcher while the oldest are
// dropped: every live signature matches, every dropped one does not.
TEST_F(SubjectFilterTest, ChurnThroughRebuildsKeepsMatchingExact) {
  Settings("Learned_Max=500\r\n");
  // With room for 500, the 1400 subjects leave numbers 900 to 1399. The closing "!" keeps one
  // subject from being contained in another, as number 90 would be in number 900.
  for (int i = 0; i < 1400; ++i) SubjectFilterAdd("Offer number " + std::to_string(i) + "!");
  for (int i = 0; i < 1400; ++i) {
    ASSERT_EQ(SubjectFilterMatch("Offer number " + std::to_string(i) + "!"), i >= 900) << i;
  }
  EXPECT_EQ(SubjectFilterEntries().size(), 500u);
}

TEST_F(SubjectFilterTest, SameSubjectLearnedTwiceIsKeptOnce) {
  ReplaceSubjectFilter({"Sale"});
  SubjectFilterAdd("Offer");
  SubjectFilterAdd("Offer");
  // Equal to an administrator's signature, so it is not added a second time as a learned one.
  // Duplicates within a loaded file, by contrast, are kept.
  SubjectFilterAdd("Sale");
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"Sale", "Offer"}));
}

// "smtpspam.sig" stays one signature per line, as every build reads it; the learn times go
// into "smtpspam.learned", which older builds never open.
TEST_F(SubjectFilterTest, SavedLearnTimesComeBackAndOldFilesLoadAsTheAdministrators) {
  FakeClock::SetTicks(5000);
  ReplaceSubjectFilter({"Admin sale"});
  SubjectFilterAdd("Learned offer");
  const std::string sig = SignatureFileText();
  EXPECT_EQ(sig, "Admin sale\r\nLearned offer\r\n");
  const std::string learned = LearnedSignatureFileText();
  EXPECT_NE(learned.find(" Learned offer\r\n"), std::string::npos) << learned;
  EXPECT_EQ(learned.find("Admin"), std::string::npos) << learned;

  struct Case {
    const char* name;
    bool with_learned_file;
    bool want_learned_after_8_days;
  };
  const Case cases[] = {
      {"new build's files", true, false},
      {"old build's file: every line is the administrator's", false, true},
  };
  for (const Case& c : cases) {
    host_.work_dir().Write("smtpspam.sig", sig);
    std::remove(kLearnedSignatureFile);
    if (c.with_learned_file) host_.work_dir().Write(kLearnedSignatureFile, learned);
    // Empties the list so that what is compared next comes from the files alone and not from the
    // entries still in memory.
    ResetSubjectFilter();
    LoadSpamSignatures();
    EXPECT_EQ(SubjectFilterEntries(), (Entries{"Admin sale", "Learned offer"})) << c.name;
    // One day past the default lifetime. The line with a saved learn time drops out; without the
    // learned file the same line has no age and goes on matching.
    FakeClock::Advance(8 * kDay);
    EXPECT_EQ(SubjectFilterMatch("Learned offer"), c.want_learned_after_8_days) << c.name;
    EXPECT_TRUE(SubjectFilterMatch("Admin sale")) << c.name;
  }
}

// After a restart a learned line still matches only the whole subject, the administrator's
// lines still match inside subjects, and a learned line whose lifetime ran out while the
// plug-in was down stays out (it must not come back as the administrator's).
TEST_F(SubjectFilterTest, LoadedLinesKeepHowTheyMatch) {
  FakeClock::SetTicks(5000);
  // Five characters long on purpose: as an administrator's signature it would match inside "Your
  // nation", so that case fails if the load forgets that it was learned.
  SubjectFilterAdd("ation");
  // The added line gives a learn time of one second after the start of 1970, long past its
  // lifetime when the files are loaded.
  const std::string learned = LearnedSignatureFileText() + "1 Cheap watches\r\n";
  host_.work_dir().Write("smtpspam.sig", "reservation\r\nation\r\nCheap watches\r\n");
  host_.work_dir().Write(kLearnedSignatureFile, learned);
  ResetSubjectFilter();
  LoadSpamSignatures();
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"reservation", "ation"}));
  struct Case {
    const char* subject;
    bool want;
  };
  const Case cases[] = {
      {"Confirmation of your reservation", true},  // the administrator's, inside
      {"ation", true},                             // learned, whole
      {"Your nation", false},                      // learned, inside
      {"Cheap watches", false},                    // expired before the start
  };
  for (const Case& c : cases) EXPECT_EQ(SubjectFilterMatch(c.subject), c.want) << c.subject;
}

TEST_F(SubjectFilterTest, LearnedFileLinesThatFitNoSignatureAreIgnored) {
  host_.work_dir().Write("smtpspam.sig", "Kept\r\n");
  // The first line is well formed but names no listed signature; the others have a word or a
  // negative number for the time, are empty, or lack the signature. Had one been taken for "Kept",
  // that would be learned in or before 1970 and so expired.
  host_.work_dir().Write(kLearnedSignatureFile,
                         "12 Not in the list\r\nbad Kept\r\n-5 Kept\r\n\r\n12\r\n");
  LoadSpamSignatures();
  FakeClock::Advance(3000 * kDay);
  EXPECT_TRUE(SubjectFilterMatch("Kept"));
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"Kept"}));
}

TEST_F(SubjectFilterTest, DialogReplaceKeepsLearnTimes) {
  FakeClock::SetTicks(1000);
  SubjectFilterAdd("Learned offer");
  // "Learned offer" equals a learned signature and stays one, so it ends at 7 days. "Typed by
  // hand" is new to the list, gets no learn time and outlives it.
  ReplaceSubjectFilter({"Typed by hand", "Learned offer"});
  FakeClock::Advance(7 * kDay);
  EXPECT_EQ(SubjectFilterEntries(), (Entries{"Typed by hand"}));
}

}  // namespace
}  // namespace vorlyn::lists
