/*
 * Stands in for the host's dialog service without a window, keeping the controls in memory.
 * RunModal fills them from the template, sends the init message to the dialog procedure and then
 * runs the test's script, which acts as the user through Click, Type and CloseBox. Those send
 * messages to the procedure, which reads and changes controls through the service table.
 * Everything happens in nested calls on one thread. The same TestDialog pointer serves as host
 * data and as dialog handle.
 */
#include "tests/testhost/test_dialog.h"

#include <cstring>

namespace vorlyn::testing {

// Nested so that these functions can reach the private members, and static so that they fit the
// plain function pointers of the service table.
struct TestDialog::Ops {
  static TestDialog* From(void* p) { return static_cast<TestDialog*>(p); }

  static intptr_t VORLYN_CDECL RunModal(void* host_data, const DialogTemplate* t, DialogProc proc,
                                        int32_t* error) {
    TestDialog* d = From(host_data);
    // A simulated failure returns before the run is counted or the state of an earlier run is
    // touched.
    if (d->fail_with_ != 0) {
      if (error) *error = d->fail_with_;
      return -1;
    }
    ++d->runs_;
    d->template_ = t;
    d->procedure_ = proc;
    // Texts and check marks from an earlier run must not show up in this one.
    d->controls_.clear();
    for (int32_t i = 0; i < t->control_count; ++i) {
      const DialogControl& c = t->controls[i];
      d->controls_[c.id] = TestControl{c.kind, true, false, c.text ? c.text : ""};
    }
    d->caption_ = t->caption ? t->caption : "";
    d->open_ = true;
    // This result stands unless the procedure ends the dialog. It is set before the init message,
    // because the procedure may already end the dialog there.
    d->result_ = -1;
    d->Send(kDialogMessageInit, 0);
    if (d->script_) d->script_(*d);
    // A script that leaves the dialog open gets the close message, as if the user had closed the
    // window.
    if (d->open_) d->CloseBox();
    return d->result_;
  }
  static void VORLYN_CDECL Enable(void* dialog, int32_t id, int32_t enabled) {
    From(dialog)->controls_[id].enabled = enabled != 0;
  }
  static int32_t VORLYN_CDECL IsEnabled(void* dialog, int32_t id) {
    return From(dialog)->controls_[id].enabled ? 1 : 0;
  }
  static int32_t VORLYN_CDECL GetText(void* dialog, int32_t id, char* buffer, int32_t size) {
    const std::string& text = From(dialog)->controls_[id].text;
    if (buffer && size > 0) {
      // One byte is kept for the terminator. With size 5 the text "abcdef" is stored as "abcd",
      // and the return value is still the full length 6.
      const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : size - 1;
      std::memcpy(buffer, text.data(), n);
      buffer[n] = '\0';
    }
    return static_cast<int32_t>(text.size());
  }
  static void VORLYN_CDECL SetText(void* dialog, int32_t id, const char* text) {
    From(dialog)->controls_[id].text = text ? text : "";
  }
  static void VORLYN_CDECL Append(void* dialog, int32_t id, const char* text) {
    From(dialog)->controls_[id].text += text ? text : "";
  }
  static int32_t VORLYN_CDECL IsChecked(void* dialog, int32_t id) {
    return From(dialog)->controls_[id].checked ? 1 : 0;
  }
  static void VORLYN_CDECL Check(void* dialog, int32_t id, int32_t checked) {
    TestDialog* d = From(dialog);
    // Checking a radio button clears the others of its group, as a window does.
    if (checked != 0 && d->controls_[id].kind == kControlRadioButton) {
      // All radio buttons of the dialog count as one group. No message is sent from here; Click
      // does that for a user's action.
      for (auto& [other, control] : d->controls_) {
        if (control.kind == kControlRadioButton) control.checked = false;
      }
    }
    d->controls_[id].checked = checked != 0;
  }
  static void VORLYN_CDECL Caption(void* dialog, const char* text) {
    From(dialog)->caption_ = text ? text : "";
  }
  static void VORLYN_CDECL End(void* dialog, intptr_t result) {
    // Marks the dialog closed without unwinding: RunModal returns the result after the script has
    // finished, and later clicks and typing do nothing.
    From(dialog)->open_ = false;
    From(dialog)->result_ = result;
  }
  static void VORLYN_CDECL ErrorBox(void* host_data, const char* caption, const char* text) {
    From(host_data)->error_boxes_.emplace_back(caption ? caption : "", text ? text : "");
  }
};

TestDialog::TestDialog() {
  service_.size = sizeof(DialogService);
  // The table holds this object's address, so the object must stay in place while the service is
  // in use.
  service_.host_data = this;
  service_.RunModal = &Ops::RunModal;
  service_.EnableControl = &Ops::Enable;
  service_.IsControlEnabled = &Ops::IsEnabled;
  service_.GetControlText = &Ops::GetText;
  service_.SetControlText = &Ops::SetText;
  service_.AppendText = &Ops::Append;
  service_.IsChecked = &Ops::IsChecked;
  service_.CheckControl = &Ops::Check;
  service_.SetCaption = &Ops::Caption;
  service_.EndDialog = &Ops::End;
  service_.ErrorBox = &Ops::ErrorBox;
}

void TestDialog::Send(uint32_t message, uintptr_t wparam) {
  // Before the first run there is no procedure, and the message is dropped.
  if (procedure_) procedure_(this, message, wparam, 0);
}

void TestDialog::Click(int32_t id) {
  if (!open_) return;
  TestControl& c = controls_[id];
  // A disabled control neither changes nor sends a message. Otherwise the state changes first, so
  // the procedure reads the new value while handling the click.
  if (!c.enabled) return;
  if (c.kind == kControlCheckBox) {
    c.checked = !c.checked;
  } else if (c.kind == kControlRadioButton) {
    Ops::Check(this, id, 1);
  }
  // The low 16 bits carry the id and the bits above them the notification. Narrowing the id first
  // keeps a negative one, such as -1, from overwriting the upper part.
  Send(kDialogMessageCommand, static_cast<uintptr_t>(static_cast<uint16_t>(id)) |
                                  (static_cast<uintptr_t>(kNotifyClicked) << 16));
}

void TestDialog::Type(int32_t id, const std::string& text) {
  if (!open_ || !controls_[id].enabled) return;
  // Replaces the whole text and sends one change message, not one for each character.
  controls_[id].text = text;
  Send(kDialogMessageCommand, static_cast<uintptr_t>(static_cast<uint16_t>(id)) |
                                  (static_cast<uintptr_t>(kNotifyEditChanged) << 16));
}

void TestDialog::CloseBox() {
  if (open_) Send(kDialogMessageClose, 0);
}

const TestControl& TestDialog::control(int32_t id) const {
  // An unknown id yields this default control and adds no entry; being static, it stays valid for
  // the caller.
  static const TestControl kNone;
  auto it = controls_.find(id);
  return it == controls_.end() ? kNone : it->second;
}

}  // namespace vorlyn::testing
