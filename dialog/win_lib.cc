/*
 * Small dialog helpers written against the DialogWindow interface, and the implementation that
 * forwards each call to the platform with the stored dialog handle.
 */
#include "dialog/win_lib.h"

#include "platform/dialog.h"
#include "platform/error_text.h"

namespace vorlyn::dialog {

// Reads the state first, so a repeated call with the same value never reaches SetEnabledState.
void SetEnabled(DialogWindow& window, int32_t id, bool enabled) {
  if (window.IsEnabled(id) != enabled) window.SetEnabledState(id, enabled);
}

// A box that is checked but disabled counts as off, and its check mark is then not even read.
bool TestBox(DialogWindow& window, int32_t id) {
  return window.IsEnabled(id) && window.IsChecked(id);
}

// Strips from the end only, so "Denied. Retry.\r\n" becomes "Denied. Retry". The empty test must
// come first, because back() on an empty string is undefined; text made up only of such characters
// ends up empty.
std::string ErrorBoxText(int code) {
  std::string text = platform::ErrorText(code);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

bool PlatformDialogWindow::IsEnabled(int32_t id) { return platform::IsControlEnabled(dialog_, id); }
void PlatformDialogWindow::SetEnabledState(int32_t id, bool enabled) {
  platform::EnableControl(dialog_, id, enabled);
}
std::string PlatformDialogWindow::Text(int32_t id) { return platform::ControlText(dialog_, id); }
void PlatformDialogWindow::SetText(int32_t id, const std::string& text) {
  platform::SetControlText(dialog_, id, text);
}
void PlatformDialogWindow::AppendText(int32_t id, const std::string& text) {
  platform::AppendControlText(dialog_, id, text);
}
bool PlatformDialogWindow::IsChecked(int32_t id) { return platform::IsControlChecked(dialog_, id); }
void PlatformDialogWindow::Check(int32_t id, bool checked) {
  platform::CheckControl(dialog_, id, checked);
}
void PlatformDialogWindow::SetCaption(const std::string& text) {
  platform::SetDialogCaption(dialog_, text);
}
void PlatformDialogWindow::End(intptr_t result) { platform::EndModalDialog(dialog_, result); }

}  // namespace vorlyn::dialog
