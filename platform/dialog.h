// Modal dialogs: shows a dialog template for the host's owner window (GetHostValue 6) and
// lets its procedure change the controls. On Linux the owner is the host's DialogService
// (host_interface.h); on Windows it is a window handle. One modal dialog at a time; the
// control operations are for the procedure, on the thread that runs the dialog.
#ifndef VORLYN_PLATFORM_DIALOG_H_
#define VORLYN_PLATFORM_DIALOG_H_

#include <cstdint>
#include <string>

#include "abi/host_interface.h"

namespace vorlyn::platform {

// The result given to EndDialog, or -1 when the dialog cannot be shown (*error: the system
// error code).
intptr_t RunModalDialog(intptr_t owner, const DialogTemplate& dialog_template,
                        DialogProc procedure, int* error);
// A message box with an error icon owned by the owner window; false when none can be shown.
bool ShowErrorBox(intptr_t owner, const std::string& caption, const std::string& text);

void EnableControl(void* dialog, int32_t id, bool enabled);
bool IsControlEnabled(void* dialog, int32_t id);
std::string ControlText(void* dialog, int32_t id);
void SetControlText(void* dialog, int32_t id, const std::string& text);
void AppendControlText(void* dialog, int32_t id, const std::string& text);
bool IsControlChecked(void* dialog, int32_t id);
void CheckControl(void* dialog, int32_t id, bool checked);
void SetDialogCaption(void* dialog, const std::string& text);
void EndModalDialog(void* dialog, intptr_t result);

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_DIALOG_H_
