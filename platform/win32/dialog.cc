#include "platform/dialog.h"

#include <windows.h>

#include <atomic>
#include <vector>

// The start of the module (DLL or program) this code is linked into.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace vorlyn::platform {
namespace {

// The procedure of the dialog that is open; the trampoline hands it every message.
std::atomic<DialogProc> g_procedure{nullptr};

// The system calls a dialog procedure with its own calling convention (stdcall on 32-bit
// Windows); the plug-in's procedure is cdecl. The window handle is the procedure's dialog.
INT_PTR CALLBACK DialogTrampoline(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  const DialogProc procedure = g_procedure.load();
  if (procedure == nullptr) return FALSE;
  return procedure(dialog, message, wparam, lparam);
}

HWND Item(void* dialog, int32_t id) { return GetDlgItem(static_cast<HWND>(dialog), id); }

LRESULT SendToItem(void* dialog, int32_t id, UINT message, WPARAM wparam, LPARAM lparam) {
  return SendDlgItemMessageA(static_cast<HWND>(dialog), id, message, wparam, lparam);
}

}  // namespace

intptr_t RunModalDialog(intptr_t owner, const DialogTemplate& dialog_template, DialogProc procedure,
                        int* error) {
  HWND owner_window = reinterpret_cast<HWND>(owner);
  // The system would show no dialog for a stale owner and still report 0, as for a dialog
  // ended with 0.
  if (owner_window != nullptr && !IsWindow(owner_window)) {
    if (error) *error = ERROR_INVALID_WINDOW_HANDLE;
    return -1;
  }
  DialogProc expected = nullptr;
  if (procedure == nullptr || !g_procedure.compare_exchange_strong(expected, procedure)) {
    if (error) *error = procedure == nullptr ? ERROR_INVALID_PARAMETER : ERROR_BUSY;
    return -1;
  }
  // The template is the resource of that id in this module (dialog/vorlyn.rc).
  HINSTANCE module = reinterpret_cast<HINSTANCE>(&__ImageBase);
  SetLastError(ERROR_SUCCESS);
  const INT_PTR result = DialogBoxParamA(module, MAKEINTRESOURCEA(dialog_template.id), owner_window,
                                         &DialogTrampoline, 0);
  const DWORD code = GetLastError();
  g_procedure.store(nullptr);
  if (result == -1 && error) {
    *error = static_cast<int>(code != ERROR_SUCCESS ? code : ERROR_CAN_NOT_COMPLETE);
  }
  return result;
}

bool ShowErrorBox(intptr_t owner, const std::string& caption, const std::string& text) {
  return MessageBoxA(reinterpret_cast<HWND>(owner), text.c_str(), caption.c_str(),
                     MB_OK | MB_ICONERROR) != 0;
}

void EnableControl(void* dialog, int32_t id, bool enabled) {
  if (HWND item = Item(dialog, id)) EnableWindow(item, enabled ? TRUE : FALSE);
}

bool IsControlEnabled(void* dialog, int32_t id) {
  HWND item = Item(dialog, id);
  return item != nullptr && IsWindowEnabled(item);
}

std::string ControlText(void* dialog, int32_t id) {
  const LRESULT length = SendToItem(dialog, id, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  const LRESULT n =
      SendToItem(dialog, id, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  return std::string(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

void SetControlText(void* dialog, int32_t id, const std::string& text) {
  if (HWND item = Item(dialog, id)) SetWindowTextA(item, text.c_str());
}

// As a user would: focus the box, put the caret at the end, type the text there.
void AppendControlText(void* dialog, int32_t id, const std::string& text) {
  HWND item = Item(dialog, id);
  if (item == nullptr) return;
  SetFocus(item);
  const LRESULT end = SendToItem(dialog, id, WM_GETTEXTLENGTH, 0, 0);
  SendToItem(dialog, id, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendToItem(dialog, id, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

bool IsControlChecked(void* dialog, int32_t id) {
  return SendToItem(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CheckControl(void* dialog, int32_t id, bool checked) {
  SendToItem(dialog, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void SetDialogCaption(void* dialog, const std::string& text) {
  SetWindowTextA(static_cast<HWND>(dialog), text.c_str());
}

void EndModalDialog(void* dialog, intptr_t result) { EndDialog(static_cast<HWND>(dialog), result); }

}  // namespace vorlyn::platform
