// The configuration dialog's procedure: shows the parameter string's switches and the subject
// filter, applies changes to the running plug-in at once, saves "smtpspam.sig" and the
// parameter string, and resets the blacklist. Runs on the thread that opened the dialog while
// event handlers run on others; the lists it touches lock themselves.
#ifndef VORLYN_DIALOG_SMTP_CONFIG_H_
#define VORLYN_DIALOG_SMTP_CONFIG_H_

#include <cstdint>

#include "dialog/win_lib.h"
#include "abi/host_interface.h"

namespace vorlyn::dialog {

// The three messages of the dialog.
void Initialise(DialogWindow& window);
void Command(DialogWindow& window, int32_t id, int32_t notification);
void Close(DialogWindow& window);

// The dialog procedure for the platform's dialog; returns 0 for every message.
intptr_t VORLYN_CDECL SmtpConfigProc(void* dialog, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam);

// Shows template 100 for the owner window; the dialog's result, or -1 when it cannot be shown
// (*error: the system error code).
intptr_t RunConfigurationDialog(intptr_t owner, int* error);

}  // namespace vorlyn::dialog

#endif  // VORLYN_DIALOG_SMTP_CONFIG_H_
