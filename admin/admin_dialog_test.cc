/*
 * Drives AdminDialog from both sides: a dialog procedure on its own thread plays the plug-in,
 * while the test thread posts clicks, text and closes as the page would. The fixture runs RunModal
 * on a second thread, the procedure records what it receives in a Script and then runs the test's
 * act, and the test compares those messages and the dialog's snapshots with what it posted. The
 * procedure finds Script and service through globals, so only one fixture may live at a time. A
 * test must set act before Open, since the procedure reads it without a lock.
 */
#include "admin/admin_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/host_log.h"
#include "tests/testing/work_dir.h"

namespace vorlyn::admin {
namespace {

using namespace std::chrono_literals;

enum : int32_t {
  kBox = 10,
  kRadioA = 20,
  kRadioB = 21,
  kRadioC = 30,
  kRadioD = 31,
  kEdit = 40,
  kOk = 50,
  kReset = 60,
  kLabel = 61,
};

// kStyleGroup starts a new radio group, so A and B form one and C and D the other; the click test
// relies on that split. Reset carries kStyleNotify and takes clicks, Label lacks it and refuses
// them. The group box has id -1, which no click may reach.
constexpr DialogControl kControls[] = {
    {kBox, kControlCheckBox, "Box", kStyleTabStop, 0, 1, 1, 50, 10},
    {kRadioA, kControlRadioButton, "A", kStyleGroup, 0, 1, 12, 20, 9},
    {kRadioB, kControlRadioButton, "B", 0, 0, 22, 12, 20, 9},
    {kRadioC, kControlRadioButton, "C", kStyleGroup, 0, 1, 24, 20, 9},
    {kRadioD, kControlRadioButton, "D", 0, 0, 22, 24, 20, 9},
    {kEdit, kControlEdit, "", kStyleEditMultiline, kExStyleClientEdge, 60, 1, 80, 40},
    {kOk, kControlPushButton, "OK", kStyleTabStop, 0, 60, 50, 30, 12},
    {kReset, kControlStatic, "Reset", kStyleNotify, kExStyleModalFrame, 1, 50, 40, 9},
    {kLabel, kControlStatic, "Label", 0, 0, 1, 40, 40, 9},
    {-1, kControlGroupBox, "Group", 0, 0, 0, 0, 50, 40},
};
const DialogTemplate kTemplate = {7,  "Test dialog", "Microsoft Sans Serif", 8, 150, 70,
                                  static_cast<int32_t>(std::size(kControls)), kControls};

struct Message {
  uint32_t message;
  uintptr_t wparam;
  bool box_checked;  // IsChecked(kBox) as the procedure saw it
};

// What the procedure does and saw. The procedure runs on the dialog's thread; the test reads
// under the lock.
struct Script {
  // Guards messages, threads and handled; act is left out, so that it can run without the lock.
  std::mutex mu;
  std::vector<Message> messages;
  std::vector<std::thread::id> threads;
  std::function<void(const DialogService*, void*, uint32_t, uintptr_t)> act;
  size_t handled = 0;  // messages the procedure has finished with
};
// The procedure is a plain function pointer and cannot capture the fixture, hence these globals.
Script* g_script = nullptr;
const DialogService* g_service = nullptr;

intptr_t VORLYN_CDECL Procedure(void* dialog, uint32_t message, uintptr_t wparam, intptr_t) {
  // Asked before act runs, so the record shows the box as it was when the message arrived, not as
  // act left it.
  const bool checked = g_service->IsChecked(dialog, kBox) != 0;
  {
    std::lock_guard<std::mutex> lock(g_script->mu);
    g_script->messages.push_back({message, wparam, checked});
    g_script->threads.push_back(std::this_thread::get_id());
  }
  // Called without the lock: an act may block, as in QueueIsBounded, while the test goes on
  // reading Count.
  if (g_script->act) g_script->act(g_service, dialog, message, wparam);
  std::lock_guard<std::mutex> lock(g_script->mu);
  ++g_script->handled;
  return 0;
}

// Packs a command's wparam as the procedure gets it: the control id in the low 16 bits, the
// notification above. Command(10, 2) gives 0x2000A. The id must not be negative, or its sign bits
// would cover the notification.
uintptr_t Command(int32_t id, int32_t notification) {
  return static_cast<uintptr_t>(id) | (static_cast<uintptr_t>(notification) << 16);
}

// Member order matters: log_ is built before dialog_, which holds a pointer to it, and is
// destroyed after it.
class AdminDialogTest : public ::testing::Test {
 protected:
  AdminDialogTest() : dialog_(&log_, "vorlyn-milter") {
    std::string error;
    EXPECT_TRUE(log_.Open(dir_.path() + "/host.log", false, &error)) << error;
    g_script = &script_;
    g_service = dialog_.service();
    // Close and OK end the dialog, as a dialog procedure does.
    script_.act = [](const DialogService* s, void* d, uint32_t message, uintptr_t wparam) {
      if (message == kDialogMessageClose) s->EndDialog(d, 7);
      if (message == kDialogMessageCommand && (wparam & 0xFFFF) == kOk) s->EndDialog(d, 1);
    };
  }
  ~AdminDialogTest() override {
    // Shutdown comes before the join, because a test may leave its dialog open and the join would
    // then never return. The global is cleared only once no procedure can be running.
    dialog_.Shutdown();
    if (thread_.joinable()) thread_.join();
    g_script = nullptr;
  }

  // Returns with the dialog open and the initialisation handled, so Count() is 1 and whatever act
  // did then is visible to the test.
  void Open() {
    thread_ = std::thread([this] {
      run_thread_ = std::this_thread::get_id();
      result_ = g_service->RunModal(g_service->host_data, &kTemplate, &Procedure, &error_);
    });
    // Open once the procedure has finished with its initialisation, not merely received it.
    ASSERT_TRUE(Eventually([&] { return dialog_.Snapshot().open && Handled() >= 1; }));
  }
  // Waits for RunModal to return, so something must already have ended the dialog. The join also
  // makes result_ safe to read here, as the dialog's thread writes it without a lock.
  intptr_t Join() {
    thread_.join();
    return result_;
  }
  // Counts messages received; act may still be working on the last one. Handled() counts those it
  // is done with.
  size_t Count() {
    std::lock_guard<std::mutex> lock(script_.mu);
    return script_.messages.size();
  }
  size_t Handled() {
    std::lock_guard<std::mutex> lock(script_.mu);
    return script_.handled;
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(script_.mu);
    return script_.messages;
  }
  // Polls up to 5000 times with a sleep of 1 ms between, so a failure takes five seconds or more,
  // while success returns at once.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  // The reference points into state, which must outlive it. An id that is not there gives a
  // default control, so the comparison fails instead of the test crashing.
  const AdminDialog::Control& Control(const AdminDialog::State& state, int32_t id) {
    for (const AdminDialog::Control& c : state.controls) {
      if (c.id == id) return c;
    }
    static const AdminDialog::Control kNone;
    return kNone;
  }

  Script script_;
  testing::WorkDir dir_;
  hostkit::HostLog log_;
  AdminDialog dialog_;
  std::thread thread_;
  std::thread::id run_thread_;
  intptr_t result_ = -2;
  int32_t error_ = 0;
};

TEST_F(AdminDialogTest, ShowsTheTemplateAndInitialisesOnTheDialogThread) {
  Open();
  const AdminDialog::State state = dialog_.Snapshot();
  EXPECT_EQ(state.caption, "Test dialog");
  EXPECT_EQ(state.font, "Microsoft Sans Serif");
  EXPECT_EQ(state.cx, 150);
  ASSERT_EQ(state.controls.size(), std::size(kControls));
  EXPECT_EQ(Control(state, kEdit).x, 60);
  EXPECT_EQ(Control(state, kEdit).ex_style, static_cast<uint32_t>(kExStyleClientEdge));
  EXPECT_EQ(state.runs, 1u);
  // Both inputs are posted without waiting in between; the message order checked below shows that
  // the queue keeps it.
  ASSERT_EQ(dialog_.Click(kBox), AdminDialog::Post::kQueued);
  ASSERT_EQ(dialog_.Close(), AdminDialog::Post::kQueued);
  EXPECT_EQ(Join(), 7);
  const std::vector<Message> messages = Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].message, static_cast<uint32_t>(kDialogMessageInit));
  EXPECT_EQ(messages[2].message, static_cast<uint32_t>(kDialogMessageClose));
  // Read without the lock, since Join has already ended the thread that wrote it.
  for (std::thread::id id : script_.threads) EXPECT_EQ(id, run_thread_);
  const AdminDialog::State closed = dialog_.Snapshot();
  EXPECT_FALSE(closed.open);
  EXPECT_EQ(closed.result, 7);
}

TEST_F(AdminDialogTest, ClicksChangeTheControlFirstAsAWindowDoes) {
  script_.act = [](const DialogService* s, void* d, uint32_t message, uintptr_t) {
    // C starts out checked, so that the cases can show A and B leaving it alone and D clearing it.
    // This act never ends the dialog; the fixture's Shutdown does.
    if (message == kDialogMessageInit) s->CheckControl(d, kRadioC, 1);
  };
  Open();
  struct Case {
    const char* name;
    int32_t click;
    std::vector<std::pair<int32_t, bool>> want;  // control, checked
  } cases[] = {
      {"box on", kBox, {{kBox, true}}},
      {"box off again", kBox, {{kBox, false}}},
      {"radio A", kRadioA, {{kRadioA, true}, {kRadioB, false}, {kRadioC, true}}},
      {"radio B clears A, not the other group", kRadioB,
       {{kRadioA, false}, {kRadioB, true}, {kRadioC, true}, {kRadioD, false}}},
      {"radio D clears C only", kRadioD,
       {{kRadioB, true}, {kRadioC, false}, {kRadioD, true}}},
  };
  size_t seen = Count();
  for (const Case& c : cases) {
    ASSERT_EQ(dialog_.Click(c.click), AdminDialog::Post::kQueued) << c.name;
    // Receipt of the command is enough to wait for: the control changes before the procedure is
    // called, so the snapshot below already holds the click.
    ASSERT_TRUE(Eventually([&] { return Count() == seen + 1; })) << c.name;
    seen = Count();
    const Message m = Messages().back();
    EXPECT_EQ(m.message, static_cast<uint32_t>(kDialogMessageCommand)) << c.name;
    EXPECT_EQ(m.wparam, Command(c.click, kNotifyClicked)) << c.name;
    const AdminDialog::State state = dialog_.Snapshot();
    for (const auto& [id, checked] : c.want) {
      EXPECT_EQ(Control(state, id).checked, checked) << c.name << ": control " << id;
    }
  }
  const std::vector<Message> messages = Messages();
  // Message 0 is the initialisation, message 1 the first case's click.
  EXPECT_TRUE(messages[1].box_checked) << "the box was checked when its command arrived";
}

TEST_F(AdminDialogTest, EditsKeepCrLfLineEndsAndReportTheChange) {
  Open();
  struct Case {
    const char* name;
    std::string typed;
    std::string want;
  } cases[] = {
      {"LF", "Sale\nCheap watches\n", "Sale\r\nCheap watches\r\n"},
      {"CR LF kept", "a\r\nb", "a\r\nb"},
      {"lone CR", "a\rb", "a\r\nb"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    const size_t before = Count();
    ASSERT_EQ(dialog_.SetText(kEdit, c.typed), AdminDialog::Post::kQueued) << c.name;
    ASSERT_TRUE(Eventually([&] { return Count() == before + 1; })) << c.name;
    EXPECT_EQ(Messages().back().wparam, Command(kEdit, kNotifyEditChanged)) << c.name;
    EXPECT_EQ(Control(dialog_.Snapshot(), kEdit).text, c.want) << c.name;
  }
  // One character over the limit, 65537 against 65536: the text is refused when posted and not cut
  // to fit.
  EXPECT_EQ(dialog_.SetText(kEdit, std::string(AdminDialog::kMaxTextLength + 1, 'x')),
            AdminDialog::Post::kNotAccepted);
}

TEST_F(AdminDialogTest, InputThatNoControlTakesIsRefused) {
  // Posted before Open, so there is no dialog to look for the control in.
  EXPECT_EQ(dialog_.Click(kBox), AdminDialog::Post::kNoDialog);
  script_.act = [](const DialogService* s, void* d, uint32_t message, uintptr_t) {
    if (message == kDialogMessageInit) s->EnableControl(d, kOk, 0);
  };
  Open();
  struct Case {
    const char* name;
    AdminDialog::Post got;
    AdminDialog::Post want;
  } cases[] = {
      {"unknown id", dialog_.Click(99), AdminDialog::Post::kUnknownControl},
      {"control without id", dialog_.Click(-1), AdminDialog::Post::kUnknownControl},
      {"static text that reports no clicks", dialog_.Click(kLabel),
       AdminDialog::Post::kNotAccepted},
      {"text for a check box", dialog_.SetText(kBox, "x"), AdminDialog::Post::kNotAccepted},
      {"click on a disabled button", dialog_.Click(kOk), AdminDialog::Post::kNotAccepted},
      {"static text that reports clicks", dialog_.Click(kReset), AdminDialog::Post::kQueued},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // The initialisation and the one accepted click make two; refused input never reaches the
  // procedure.
  ASSERT_TRUE(Eventually([&] { return Count() == 2; }));
  EXPECT_EQ(Messages().back().wparam, Command(kReset, kNotifyClicked));
}

TEST_F(AdminDialogTest, OneDialogAtATime) {
  Open();
  int32_t error = 0;
  EXPECT_EQ(g_service->RunModal(g_service->host_data, &kTemplate, &Procedure, &error), -1);
  EXPECT_EQ(error, EBUSY);
  DialogTemplate broken = kTemplate;
  // The control count still says ten while the pointer is null. EINVAL rather than EBUSY, with a
  // dialog still open, shows that the template is checked first.
  broken.controls = nullptr;
  EXPECT_EQ(g_service->RunModal(g_service->host_data, &broken, &Procedure, &error), -1);
  EXPECT_EQ(error, EINVAL);
  // The dialog already open must have survived both refused calls and still end with OK's result.
  ASSERT_EQ(dialog_.Click(kOk), AdminDialog::Post::kQueued);
  EXPECT_EQ(Join(), 1);
}

TEST_F(AdminDialogTest, ShutdownEndsADialogThatIgnoresClose) {
  script_.act = nullptr;  // the procedure never ends the dialog
  Open();
  dialog_.Shutdown();
  // 0 is the result of a dialog ended by force, as no EndDialog gave one.
  EXPECT_EQ(Join(), 0);
  EXPECT_EQ(Messages().back().message, static_cast<uint32_t>(kDialogMessageClose))
      << "the procedure was asked first";
  int32_t error = 0;
  EXPECT_EQ(g_service->RunModal(g_service->host_data, &kTemplate, &Procedure, &error), -1);
  EXPECT_EQ(error, ECANCELED);
}

TEST_F(AdminDialogTest, QueueIsBounded) {
  std::promise<void> release;
  // Shared, because std::function copies what its lambda holds and a plain future cannot be
  // copied.
  std::shared_future<void> released = release.get_future().share();
  script_.act = [released](const DialogService*, void*, uint32_t message, uintptr_t wparam) {
    if (message == kDialogMessageCommand && (wparam & 0xFFFF) == kReset) released.wait();
  };
  Open();
  ASSERT_EQ(dialog_.Click(kReset), AdminDialog::Post::kQueued);
  // Once the procedure has the reset, that input is off the queue and all 64 places are free for
  // the loop below.
  ASSERT_TRUE(Eventually([&] { return Count() == 2; })) << "the procedure holds the reset";
  for (size_t i = 0; i < AdminDialog::kMaxQueued; ++i) {
    ASSERT_EQ(dialog_.Click(kBox), AdminDialog::Post::kQueued) << i;
  }
  EXPECT_EQ(dialog_.Click(kBox), AdminDialog::Post::kQueueFull);
  release.set_value();
  // The initialisation, the reset and 64 box clicks: 66 messages. An even count of clicks leaves
  // the box as it began.
  ASSERT_TRUE(Eventually([&] { return Count() == 2 + AdminDialog::kMaxQueued; }));
  EXPECT_FALSE(Control(dialog_.Snapshot(), kBox).checked) << "an even number of clicks";
}

TEST_F(AdminDialogTest, WaitForChangeWakesOnAChange) {
  const uint64_t before = dialog_.Snapshot().version;
  EXPECT_EQ(dialog_.WaitForChange(before, 20ms).version, before) << "nothing happened";
  // Open runs on another thread because WaitForChange blocks this one; it is joined before the
  // fixture, whose thread_ it sets, goes away.
  std::thread opener([this] { Open(); });
  const AdminDialog::State state = dialog_.WaitForChange(before, 10s);
  EXPECT_NE(state.version, before);
  opener.join();
}

TEST_F(AdminDialogTest, ControlOperations) {
  struct Seen {
    int32_t length = -1;
    std::string copied;
    int32_t enabled = -1;
    int32_t unknown_checked = -1;
  };
  // Shared with act, which stays in the fixture's script and may still be called during teardown,
  // after this function's locals are gone.
  auto seen = std::make_shared<Seen>();
  script_.act = [seen](const DialogService* s, void* d, uint32_t message, uintptr_t) {
    if (message != kDialogMessageInit) return;
    s->SetControlText(d, kEdit, "abc");
    s->AppendText(d, kEdit, "def\r\n");
    // Room for three characters and the NUL: the text is then the eight characters "abcdef" CR LF,
    // so a cut copy and the full length can be told apart.
    char buffer[4] = "zzz";
    seen->length = s->GetControlText(d, kEdit, buffer, sizeof buffer);
    seen->copied = buffer;
    s->EnableControl(d, kEdit, 0);
    seen->enabled = s->IsControlEnabled(d, kEdit);
    seen->unknown_checked = s->IsChecked(d, 999);
    s->SetCaption(d, "New caption");
    s->ErrorBox(s->host_data, "System error", "Something failed");
  };
  Open();
  // Read without a lock: Open returned only after the procedure had counted the initialisation as
  // handled under the script's lock.
  EXPECT_EQ(seen->length, 8) << "the whole text's length";
  EXPECT_EQ(seen->copied, "abc") << "size - 1 bytes and a NUL";
  EXPECT_EQ(seen->enabled, 0);
  EXPECT_EQ(seen->unknown_checked, 0);
  const AdminDialog::State state = dialog_.Snapshot();
  EXPECT_EQ(Control(state, kEdit).text, "abcdef\r\n");
  EXPECT_FALSE(Control(state, kEdit).enabled);
  EXPECT_EQ(state.caption, "New caption");
  ASSERT_EQ(state.error_boxes.size(), 1u);
  EXPECT_EQ(state.error_boxes[0].text, "Something failed");
  EXPECT_NE(dir_.Read("host.log").find(
                "vorlyn-milter: error box \"System error\": Something failed"),
            std::string::npos)
      << "logged under the server's own name";
  EXPECT_EQ(dialog_.SetText(kEdit, "x"), AdminDialog::Post::kNotAccepted) << "disabled";
}

}  // namespace
}  // namespace vorlyn::admin
