/*
 * Drives the dialog's Initialise, Command and Close against a window held in memory and a test
 * host, then checks the controls, lists, files, registrations, log and statistics they leave
 * behind. The code under test keeps its state outside the window, so the fixture resets that state
 * before each test and builds a new window with it. Tests put text or checks into the window, send
 * a command through Click or Command, and read the outcome from the host and the lists. Files are
 * reached both through the host's work directory and by bare relative name, so the two must mean
 * the same folder.
 */
#include "dialog/smtp_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dialog/template100.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "plugin/registrations.h"
#include "lists/subject_filter.h"
#include "settings/settings.h"
#include "stats/statistics.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::dialog {
namespace {

using testing::TestHost;

// A dialog in memory: every control enabled and unchecked until the procedure says otherwise.
class RecordingWindow : public DialogWindow {
 public:
  // Only disabled ids are stored, so a control that was never mentioned counts as enabled.
  bool IsEnabled(int32_t id) override { return !disabled_.contains(id); }
  void SetEnabledState(int32_t id, bool enabled) override {
    // Counts every call, even one that changes nothing, so a test can tell whether SetEnabled
    // skipped the call.
    ++enable_calls_;
    if (enabled) {
      disabled_.erase(id);
    } else {
      disabled_.insert(id);
    }
  }
  // Indexing the map yields an empty string for a control whose text was never set.
  std::string Text(int32_t id) override { return texts_[id]; }
  void SetText(int32_t id, const std::string& text) override { texts_[id] = text; }
  void AppendText(int32_t id, const std::string& text) override { texts_[id] += text; }
  bool IsChecked(int32_t id) override { return checked_.contains(id); }
  void Check(int32_t id, bool checked) override {
    if (checked) {
      checked_.insert(id);
    } else {
      checked_.erase(id);
    }
  }
  void SetCaption(const std::string& text) override { caption_ = text; }
  // Ending is only recorded; the window stays usable, so several ends in one test can be counted.
  void End(intptr_t result) override { ended_.push_back(result); }

  // A click on an automatic box flips it first, as the window does.
  void Click(int32_t id) {
    // The flip has to come before Command, because BoxClicked reads the new state with IsChecked
    // and writes that to the parameter string.
    if (id >= 1001 && id <= 1007) Check(id, !IsChecked(id));
    if (id >= 101 && id <= 103) {
      // Checks the clicked radio button and clears the other two, so exactly one of the group
      // stays checked.
      for (int32_t radio = 101; radio <= 103; ++radio) Check(radio, radio == id);
    }
    Command(*this, id, kNotifyClicked);
  }

  std::set<int32_t> checked_;
  std::set<int32_t> disabled_;
  std::map<int32_t, std::string> texts_;
  // Stays in place when Initialise sets no caption, which happens when the terminated percentage
  // is 255.
  std::string caption_ = "Vorlyn Configuration";
  std::vector<intptr_t> ended_;
  int enable_calls_ = 0;
};

// Gives each test its own host and window, and starts it with no tracker detected.
class SmtpConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes this test's host the one the plug-in code calls; the resets and the add-on detection
    // below follow it.
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    settings::ResetSettings();
    lists::ResetSubjectFilter();
    stats::ResetStatistics();
    host::ReleaseAddons();
    host::DetectAddons();
  }
  void TearDown() override { host::ReleaseAddons(); }

  // Installs the tracker in the test host and repeats the detection, since SetUp already ran it
  // without one. Tests can call it midway to compare both situations.
  void UseTracker() {
    ASSERT_TRUE(host_.Install("quorrel.so"));
    host::ReleaseAddons();
    host::DetectAddons();
    ASSERT_NE(host::Quorrel(), nullptr);
  }
  // The handler registrations in force, by event.
  std::set<int32_t> Registered() const {
    // A set shows whether an event is registered, not how many times.
    std::set<int32_t> events;
    for (const auto& r : host_.registrations()) events.insert(r.event);
    return events;
  }

  TestHost host_;
  RecordingWindow window_;
};

TEST_F(SmtpConfigTest, InitialiseTable) {
  struct Case {
    const char* name;
    const char* parameter;
    // Set before Initialise to show whether the mode is overwritten or kept: with "10000x0" the
    // mode stays 2, because a sixth character that is no digit only checks the basic button.
    int32_t mode_before;
    std::vector<std::string> signatures;
    const char* file;  // "smtpspam.sig"; null: none
    std::set<int32_t> want_checked;
    int32_t want_mode;
    bool want_edit;
    bool want_save;
    const char* want_caption;
  };
  // The sixth character picks the radio button as 101 plus the digit, so '2' checks 103, while '3'
  // sets mode 3 and checks none. Save starts enabled when the file's line count differs from the
  // number of signatures: "a", an empty line and "b" make three lines against two signatures. Only
  // counts are compared, not contents.
  const Case cases[] = {
      {"defaults", "1000010", 1, {}, nullptr, {1001, 102}, 1, true, false,
       "Vorlyn Configuration (0% terminated)"},
      {"every box", "1111121", 1, {}, nullptr, {1001, 1002, 1003, 1004, 1005, 1007, 103}, 2,
       true, false, "Vorlyn Configuration (0% terminated)"},
      {"filter off, statistics off", "0000000", 0, {}, nullptr, {101}, 0, false, false,
       "Vorlyn Configuration"},
      {"character 6 not a digit", "10000x0", 2, {}, nullptr, {1001, 102}, 2, true, false,
       "Vorlyn Configuration (0% terminated)"},
      {"digit without a button", "1000030", 1, {}, nullptr, {1001}, 3, true, false,
       "Vorlyn Configuration (0% terminated)"},
      {"file holds the signatures", "1000010", 1, {"a", "b", "c"}, "a\r\nb\r\nc\r\n",
       {1001, 102}, 1, true, false, "Vorlyn Configuration (0% terminated)"},
      {"file lags behind", "1000010", 1, {"a", "b", "c"}, "a\r\nb\r\n", {1001, 102}, 1, true,
       true, "Vorlyn Configuration (0% terminated)"},
      {"empty lines count", "1000010", 1, {"a", "b"}, "a\r\n\r\nb\r\n", {1001, 102}, 1, true,
       true, "Vorlyn Configuration (0% terminated)"},
      {"no file, signatures in memory", "1000010", 1, {"a"}, nullptr, {1001, 102}, 1, true, true,
       "Vorlyn Configuration (0% terminated)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case keeps checks and appended text from carrying over.
    RecordingWindow window;
    host::SetParameterString(c.parameter);
    // Mode and registration come before Initialise because the caption depends on them: with mode
    // 0 the percentage is left out.
    host::SetStatisticsMode(c.mode_before);
    stats::RegisterStatistics();
    lists::ReplaceSubjectFilter(c.signatures);
    // Removes the file of the previous case, so that a null entry really means no file.
    std::filesystem::remove("smtpspam.sig");
    if (c.file) host_.work_dir().Write("smtpspam.sig", c.file);

    Initialise(window);
    EXPECT_EQ(window.checked_, c.want_checked);
    EXPECT_EQ(host::StatisticsMode(), c.want_mode);
    EXPECT_EQ(window.IsEnabled(kIdSignatures), c.want_edit);
    EXPECT_EQ(window.IsEnabled(kIdSave), c.want_save);
    EXPECT_FALSE(window.IsEnabled(kIdApply));
    EXPECT_EQ(window.caption_, c.want_caption);
    std::string want_text;
    for (const std::string& s : c.signatures) want_text += s + "\r\n";
    EXPECT_EQ(window.Text(kIdSignatures), want_text);
    EXPECT_EQ(window.Text(kIdReset), "Reload ini") << "no tracker";
  }
}

TEST_F(SmtpConfigTest, InitialiseWithTrackerKeepsTheResetLabel) {
  UseTracker();
  Initialise(window_);
  // Empty here means that Initialise never set the label; only without the tracker does it write
  // "Reload ini".
  EXPECT_EQ(window_.Text(kIdReset), "");
}

TEST_F(SmtpConfigTest, EnabledStateChangesOnlyWhenItDiffers) {
  window_.SetEnabledState(kIdApply, false);
  // Taken after the direct call above, so only calls made through SetEnabled count from here on.
  const int before = window_.enable_calls_;
  // Both requests match the current state, Apply being disabled and Save enabled by default, so
  // neither may reach the window.
  SetEnabled(window_, kIdApply, false);
  SetEnabled(window_, kIdSave, true);
  EXPECT_EQ(window_.enable_calls_, before);
  SetEnabled(window_, kIdApply, true);
  EXPECT_EQ(window_.enable_calls_, before + 1);
  // A disabled box does not count as checked.
  window_.Check(kIdCharset, true);
  // The check mark itself remains; TestBox is false because the box is disabled.
  window_.SetEnabledState(kIdCharset, false);
  EXPECT_FALSE(TestBox(window_, kIdCharset));
}

TEST_F(SmtpConfigTest, BoxesSetTheirCharacterAndEnableSave) {
  host::SetParameterString("0000000");
  struct Case {
    int32_t box;
    int position;
  };
  // Position 6 is left out because it holds the statistics digit, which the radio buttons write.
  for (const Case& c : {Case{1001, 1}, {1002, 2}, {1003, 3}, {1004, 4}, {1005, 5}, {1007, 7}}) {
    SCOPED_TRACE(c.box);
    // Disabled again for each box, so that the enabled state seen below comes from this click.
    window_.SetEnabledState(kIdSave, false);
    window_.Click(c.box);
    EXPECT_EQ(host::ParameterChar(c.position), '1');
    EXPECT_TRUE(window_.IsEnabled(kIdSave));
    window_.Click(c.box);
    EXPECT_EQ(host::ParameterChar(c.position), '0');
  }
  // Each box was clicked twice, so the whole string is back at its start, which also shows that no
  // click left a change in another position.
  EXPECT_EQ(host::ParameterString(), "0000000");
}

TEST_F(SmtpConfigTest, FilterBoxEnablesTheEditBox) {
  host::SetParameterString("0000010");
  window_.Click(kIdSubjectFilter);
  EXPECT_TRUE(window_.IsEnabled(kIdSignatures));
  window_.Click(kIdSubjectFilter);
  EXPECT_FALSE(window_.IsEnabled(kIdSignatures));
}

TEST_F(SmtpConfigTest, SenderBoxRegistersAndRemovesMailFrom) {
  host::SetParameterString("1100010");
  // Registration and check mark are set up together, so the first click starts from a consistent
  // "on" state.
  ASSERT_TRUE(host::RegisterHandler(kEventMailFrom));
  window_.Check(kIdBadLocalSender, true);
  window_.Click(kIdBadLocalSender);  // now unchecked
  EXPECT_FALSE(Registered().contains(kEventMailFrom));
  window_.Click(kIdBadLocalSender);
  EXPECT_TRUE(Registered().contains(kEventMailFrom));
  // The handler's data is the same interface pointer that SwitchRegistration passes when it
  // deregisters.
  EXPECT_EQ(host_.HandlerFor(kEventMailFrom)->data, host::InterfaceCopy());
}

TEST_F(SmtpConfigTest, DdosBoxSwitchesTheCloseHandlerOnlyWithoutTracker) {
  window_.Click(kIdDdos);
  EXPECT_TRUE(host::DdosBlacklistOn());
  EXPECT_TRUE(Registered().contains(kEventClose));
  window_.Click(kIdDdos);
  EXPECT_FALSE(host::DdosBlacklistOn());
  EXPECT_FALSE(Registered().contains(kEventClose));

  UseTracker();
  // The box is unchecked after two clicks, so this one switches it on: the blacklist flag follows,
  // but no close handler is registered.
  window_.Click(kIdDdos);
  EXPECT_TRUE(host::DdosBlacklistOn());
  EXPECT_FALSE(Registered().contains(kEventClose)) << "the tracker's close handler stays as it is";
}

TEST_F(SmtpConfigTest, RadioButtonsSetTheStatisticsMode) {
  // Ids map to modes by subtracting 101, so 103 gives mode 2 and the character '2'.
  for (int32_t id : {101, 103, 102}) {
    window_.SetEnabledState(kIdSave, false);
    window_.Click(id);
    EXPECT_EQ(host::StatisticsMode(), id - 101);
    EXPECT_EQ(host::ParameterChar(6), static_cast<char>('0' + id - 101));
    EXPECT_TRUE(window_.IsEnabled(kIdSave));
  }
  // SetUp registers no statistics; the categories come from the clicks, which call
  // RegisterStatistics after setting the mode.
  EXPECT_FALSE(host_.stats_categories().empty()) << "statistics registered";
}

TEST_F(SmtpConfigTest, EditingEnablesApplyAndSaveApplyDisablesOnlyApply) {
  window_.SetEnabledState(kIdApply, false);
  window_.SetEnabledState(kIdSave, false);
  Command(window_, kIdSignatures, 0x0100);  // focus, not a change
  EXPECT_FALSE(window_.IsEnabled(kIdApply));
  Command(window_, kIdSignatures, kNotifyEditChanged);
  EXPECT_TRUE(window_.IsEnabled(kIdApply));
  EXPECT_TRUE(window_.IsEnabled(kIdSave));

  // The empty line is dropped, while the blanks around "padded" are kept as part of the signature.
  window_.texts_[kIdSignatures] = "Cheap watches\r\n\r\nSale\r\n  padded  \r\n";
  Command(window_, kIdApply, kNotifyClicked);
  EXPECT_EQ(lists::SubjectFilterEntries(),
            (std::vector<std::string>{"Cheap watches", "Sale", "  padded  "}));
  EXPECT_FALSE(window_.IsEnabled(kIdApply));
  // Apply changes only the list in memory, so there is still something to save.
  EXPECT_TRUE(window_.IsEnabled(kIdSave));
  EXPECT_EQ(host_.log().back(),
            (testing::LogEntry{10, 15, "Vorlyn: Updated spam signatures applied"}));
}

TEST_F(SmtpConfigTest, SaveWritesSignaturesThenParameterString) {
  host::SetDaemonName("Vorlyn");
  // Differs from the string in "daemon.ini", so the file can only match below if Save wrote it.
  // The path before the semicolon has to survive.
  host::SetParameterString("1100010");
  host_.work_dir().Write("daemon.ini", "[Daemons]\r\nVorlyn=/srv/vorlyn.so;0000000\r\n");
  window_.texts_[kIdSignatures] = "Cheap watches\r\nSale\r\n";
  Command(window_, kIdSave, kNotifyClicked);
  EXPECT_EQ(host_.work_dir().Read("smtpspam.sig"), "Cheap watches\r\nSale\r\n");
  EXPECT_EQ(host_.work_dir().Read("daemon.ini"), "[Daemons]\r\nVorlyn=/srv/vorlyn.so;1100010\r\n");
  EXPECT_EQ(host_.LogTexts().back(), "Vorlyn: Spam signatures and settings saved to file");
  EXPECT_FALSE(window_.IsEnabled(kIdApply));
  EXPECT_FALSE(window_.IsEnabled(kIdSave));
}

// A learned signature keeps its learn time through Save and a new start; "smtpspam.sig" is
// still one signature per line.
TEST_F(SmtpConfigTest, SaveKeepsLearnTimesBesideTheSignatureFile) {
  host::SetDaemonName("Vorlyn");
  host_.work_dir().Write("daemon.ini", "[Daemons]\r\nVorlyn=/srv/vorlyn.so;0000000\r\n");
  // Entries set this way are the administrator's, whereas SubjectFilterAdd below makes a learned
  // one with a learn time.
  lists::ReplaceSubjectFilter({"Sale"});
  lists::SubjectFilterAdd("Learned offer");
  // Fills the edit box from the list. Without it Save would take the empty box as the new list and
  // drop both signatures.
  Initialise(window_);
  Command(window_, kIdSave, kNotifyClicked);
  EXPECT_EQ(host_.work_dir().Read("smtpspam.sig"), "Sale\r\nLearned offer\r\n");
  const std::string learned = host_.work_dir().Read(lists::kLearnedSignatureFile);
  // Compares only what follows the first space, leaving the text before it unchecked.
  EXPECT_EQ(learned.substr(learned.find(' ')), " Learned offer\r\n");
  // Clearing the list and loading it again stands for a new start, so what is found next came from
  // the files.
  lists::ResetSubjectFilter();
  lists::LoadSpamSignatures();
  EXPECT_TRUE(lists::SubjectFilterMatch("Learned offer"));
  EXPECT_FALSE(lists::SubjectFilterMatch("Re: Learned offer")) << "still learned: whole only";
  ::vorlyn::testing::FakeClock::Advance(8ull * 86400000);
  // The clock has moved on eight days, given in milliseconds: the learned signature has expired,
  // and the administrator's has no learn time to run out.
  EXPECT_EQ(lists::SubjectFilterEntries(), (std::vector<std::string>{"Sale"}));
}

TEST_F(SmtpConfigTest, SaveThatCannotWriteTheFileWritesAndLogsNothing) {
  host::SetDaemonName("Vorlyn");
  const std::string daemon_ini = "[Daemons]\r\nVorlyn=/srv/vorlyn.so;0000000\r\n";
  host_.work_dir().Write("daemon.ini", daemon_ini);
  host_.work_dir().MakeDir("smtpspam.sig");  // a folder in the file's place
  window_.texts_[kIdSignatures] = "Sale\r\n";
  const size_t log_before = host_.log().size();
  Command(window_, kIdSave, kNotifyClicked);
  // Save returns at the failed write, before it reaches SaveParameterString.
  EXPECT_EQ(host_.work_dir().Read("daemon.ini"), daemon_ini);
  EXPECT_EQ(host_.log().size(), log_before);
  EXPECT_TRUE(std::filesystem::is_directory("smtpspam.sig"));
  // ReplaceFilterFromEditBox runs before Save, so a failed write does not undo it.
  EXPECT_EQ(lists::SubjectFilterEntries(), (std::vector<std::string>{"Sale"}))
      << "the list in memory is replaced all the same";
}

// Learn times are written before the signatures: a learned signature must never reach
// "smtpspam.sig" without them, or it would load as the administrator's.
TEST_F(SmtpConfigTest, SaveThatCannotWriteTheLearnTimesLeavesTheSignaturesAsTheyWere) {
  host::SetDaemonName("Vorlyn");
  const std::string daemon_ini = "[Daemons]\r\nVorlyn=/srv/vorlyn.so;0000000\r\n";
  host_.work_dir().Write("daemon.ini", daemon_ini);
  host_.work_dir().Write("smtpspam.sig", "Sale\r\n");
  // A folder under that name makes the first of the three writes fail.
  host_.work_dir().MakeDir(lists::kLearnedSignatureFile);
  lists::ReplaceSubjectFilter({"Sale"});
  lists::SubjectFilterAdd("Learned offer");
  window_.texts_[kIdSignatures] = "Sale\r\nLearned offer\r\n";
  Command(window_, kIdSave, kNotifyClicked);
  // The list in memory holds two signatures, yet the file keeps its single old line because Save
  // stopped before writing it.
  EXPECT_EQ(host_.work_dir().Read("smtpspam.sig"), "Sale\r\n");
  EXPECT_EQ(host_.work_dir().Read("daemon.ini"), daemon_ini);
}

TEST_F(SmtpConfigTest, DoneAndCloseEndTheDialogWithZero) {
  Command(window_, kIdDone, kNotifyClicked);
  Close(window_);
  EXPECT_EQ(window_.ended_, (std::vector<intptr_t>{0, 0}));
}

TEST_F(SmtpConfigTest, ResetControlRereadsSettingsAndClearsTheBlacklist) {
  host_.work_dir().Write("vorlyn.ini", "[Blacklist]\nWatchlist_Count=9\n");
  Command(window_, kIdReset, kNotifyClicked);
  EXPECT_EQ(settings::WatchlistCountLimit(), 9);
  // The last entry comes from loading the settings, so the blacklist reset that follows logged
  // nothing.
  EXPECT_EQ(host_.LogTexts().back(), "Vorlyn: Count limit for IP watchlist set to 9")
      << "without the tracker no blacklist is touched";

  UseTracker();
  // Two entries give the reset something to clear, so a count of zero proves that it ran.
  host::Quorrel()->AddToBlacklist(7, 0);
  host::Quorrel()->AddToBlacklist(8, 0);
  Command(window_, kIdReset, kNotifyClicked);
  EXPECT_EQ(host::Quorrel()->BlacklistCount(), 0);
  EXPECT_EQ(host_.log().back(), (testing::LogEntry{10, 15, "Vorlyn: Blacklist has been reset"}));
}

}  // namespace
}  // namespace vorlyn::dialog

namespace vorlyn::dialog {
namespace {

// "Items added to Subject filter" counts the subjects the administrator adds with Apply or
// Save, each once, as it counts the subjects the watch list learns.
TEST_F(SmtpConfigTest, SubjectsAddedInTheDialogAreCounted) {
  host::SetStatisticsMode(1);
  stats::RegisterStatistics();
  // Goes straight to the list and not through the dialog, so "old one" is known beforehand and is
  // not counted.
  lists::ReplaceSubjectFilter({"old one"});
  // The steps share one filter and one counter, so their order matters and "want" is a running
  // total. In the third step "new a" is already known and "new c" appears twice but enters the set
  // of added subjects once: 2 + 1 = 3. Removing "old one" and "new b" subtracts nothing.
  struct Step {
    const char* name;
    const char* text;
    int32_t button;
    int32_t want;
  } steps[] = {
      {"two new beside the old", "old one\r\nnew a\r\nnew b\r\n", kIdApply, 2},
      {"saving the same adds nothing", "old one\r\nnew a\r\nnew b\r\n", kIdSave, 2},
      {"one removed, one new, a duplicate once", "new a\r\nnew c\r\nnew c\r\n", kIdSave, 3},
      {"empty lines are no subjects", "new a\r\n\r\nnew c\r\n", kIdSave, 3},
  };
  for (const Step& s : steps) {
    window_.SetText(kIdSignatures, s.text);
    Command(window_, s.button, kNotifyClicked);
    EXPECT_EQ(host_.StatValue(stats::kSubjectFilterAdded), s.want) << s.name;
  }
}

}  // namespace
}  // namespace vorlyn::dialog
