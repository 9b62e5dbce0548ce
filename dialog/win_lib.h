// The dialog helpers the configuration dialog is written against: a small window interface
// (enable, text, check, caption, end) with the rules of the original helpers, and its
// implementation over the platform's dialog. Used on the dialog's own thread only.
#ifndef VORLYN_DIALOG_WIN_LIB_H_
#define VORLYN_DIALOG_WIN_LIB_H_

#include <cstdint>
#include <string>

namespace vorlyn::dialog {

class DialogWindow {
 public:
  virtual ~DialogWindow() = default;
  virtual bool IsEnabled(int32_t id) = 0;
  virtual void SetEnabledState(int32_t id, bool enabled) = 0;
  virtual std::string Text(int32_t id) = 0;
  virtual void SetText(int32_t id, const std::string& text) = 0;
  virtual void AppendText(int32_t id, const std::string& text) = 0;
  virtual bool IsChecked(int32_t id) = 0;
  virtual void Check(int32_t id, bool checked) = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void End(intptr_t result) = 0;
};

// Changes a control's enabled state only when it differs.
void SetEnabled(DialogWindow& window, int32_t id, bool enabled);
// True only when the box is enabled and checked.
bool TestBox(DialogWindow& window, int32_t id);
// The system's text for an error code as the error box shows it: trailing blanks, line
// breaks and full stops removed.
std::string ErrorBoxText(int code);

// The open dialog of the platform, by the handle its procedure receives.
class PlatformDialogWindow : public DialogWindow {
 public:
  explicit PlatformDialogWindow(void* dialog) : dialog_(dialog) {}
  bool IsEnabled(int32_t id) override;
  void SetEnabledState(int32_t id, bool enabled) override;
  std::string Text(int32_t id) override;
  void SetText(int32_t id, const std::string& text) override;
  void AppendText(int32_t id, const std::string& text) override;
  bool IsChecked(int32_t id) override;
  void Check(int32_t id, bool checked) override;
  void SetCaption(const std::string& text) override;
  void End(intptr_t result) override;

 private:
  void* dialog_;
};

}  // namespace vorlyn::dialog

#endif  // VORLYN_DIALOG_WIN_LIB_H_
