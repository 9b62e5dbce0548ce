// The test host's dialog service: it keeps every control of the template in memory (enabled,
// checked, text), calls the plug-in's dialog procedure with the initialisation, then plays a
// script of clicks and edits that the test set, and records what the dialog did. RunModal
// runs on the thread that called CONFIGURE; set the script before that.
#ifndef VORLYN_TESTS_TESTHOST_TEST_DIALOG_H_
#define VORLYN_TESTS_TESTHOST_TEST_DIALOG_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "abi/host_interface.h"

namespace vorlyn::testing {

struct TestControl {
  int32_t kind = 0;
  bool enabled = true;
  bool checked = false;
  std::string text;
};

class TestDialog {
 public:
  TestDialog();
  TestDialog(const TestDialog&) = delete;
  TestDialog& operator=(const TestDialog&) = delete;

  // What GetHostValue(6) hands the plug-in.
  const DialogService* service() const { return &service_; }

  // Played after the initialisation; the dialog is closed afterwards if it is still open.
  void SetScript(std::function<void(TestDialog&)> script) { script_ = std::move(script); }
  // RunModal fails with this error code (0: it shows the dialog).
  void FailWith(int32_t error) { fail_with_ = error; }

  // ---- For the script ----
  // A click: an automatic box or radio button changes its state first, as a window does.
  void Click(int32_t id);
  // Replaces the edit box's text and reports the change.
  void Type(int32_t id, const std::string& text);
  // The close button of the title bar.
  void CloseBox();
  bool open() const { return open_; }

  // ---- What happened ----
  const TestControl& control(int32_t id) const;
  const std::string& caption() const { return caption_; }
  const DialogTemplate* shown_template() const { return template_; }
  int runs() const { return runs_; }
  intptr_t result() const { return result_; }
  // Caption and text of each error box.
  const std::vector<std::pair<std::string, std::string>>& error_boxes() const {
    return error_boxes_;
  }

 private:
  struct Ops;
  friend struct Ops;

  void Send(uint32_t message, uintptr_t wparam);

  DialogService service_{};
  std::function<void(TestDialog&)> script_;
  int32_t fail_with_ = 0;
  const DialogTemplate* template_ = nullptr;
  DialogProc procedure_ = nullptr;
  std::map<int32_t, TestControl> controls_;
  std::string caption_;
  bool open_ = false;
  int runs_ = 0;
  intptr_t result_ = -1;
  std::vector<std::pair<std::string, std::string>> error_boxes_;
};

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_TESTHOST_TEST_DIALOG_H_
