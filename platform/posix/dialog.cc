/*
 * Forwards dialog calls to function pointers that the host supplies in a DialogService, whose
 * address arrives as the owner value. RunModalDialog puts that service in g_open for as long as
 * the dialog runs, and the control functions, which get no owner, find it there. With no dialog
 * open they do nothing, or return false or an empty string.
 */
#include "platform/dialog.h"

#include <atomic>
#include <cerrno>
#include <vector>

namespace vorlyn::platform {
namespace {

// The service of the dialog that is open; the control operations go through it.
std::atomic<const DialogService*> g_open{nullptr};

const DialogService* Service(intptr_t owner) {
  const auto* service = reinterpret_cast<const DialogService*>(owner);
  // The size is read only after the null test. A table smaller than this struct would lack some of
  // its members, so it is refused.
  if (service == nullptr || service->size < sizeof(DialogService)) return nullptr;
  return service;
}

}  // namespace

intptr_t RunModalDialog(intptr_t owner, const DialogTemplate& dialog_template,
                        DialogProc procedure, int* error) {
  const DialogService* service = Service(owner);
  if (service == nullptr || service->RunModal == nullptr) {
    if (error) *error = ENOSYS;
    return -1;
  }
  const DialogService* expected = nullptr;
  // Claims the single slot atomically. If another dialog is open, even one further up this
  // thread's call stack, the exchange fails and nothing is shown.
  if (!g_open.compare_exchange_strong(expected, service)) {
    if (error) *error = EBUSY;
    return -1;
  }
  int32_t code = 0;
  const intptr_t result = service->RunModal(service->host_data, &dialog_template, procedure, &code);
  // Freed once RunModal has returned; until then the procedure's control calls need the slot.
  g_open.store(nullptr);
  // A host that reports -1 with no code of its own yields EIO, so the caller does not see an error
  // of 0.
  if (result == -1 && error) *error = code != 0 ? code : EIO;
  return result;
}

bool ShowErrorBox(intptr_t owner, const std::string& caption, const std::string& text) {
  // Uses the owner's service directly, not g_open, so it does not depend on a dialog being open.
  const DialogService* service = Service(owner);
  if (service == nullptr || service->ErrorBox == nullptr) return false;
  service->ErrorBox(service->host_data, caption.c_str(), text.c_str());
  return true;
}

void EnableControl(void* dialog, int32_t id, bool enabled) {
  if (const DialogService* s = g_open.load()) s->EnableControl(dialog, id, enabled ? 1 : 0);
}

bool IsControlEnabled(void* dialog, int32_t id) {
  const DialogService* s = g_open.load();
  return s && s->IsControlEnabled(dialog, id) != 0;
}

std::string ControlText(void* dialog, int32_t id) {
  const DialogService* s = g_open.load();
  if (!s) return {};
  // The first call, with no buffer, asks for the length; the second fills a buffer one byte
  // larger, for the terminating zero.
  const int32_t length = s->GetControlText(dialog, id, nullptr, 0);
  if (length <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
  s->GetControlText(dialog, id, buffer.data(), static_cast<int32_t>(buffer.size()));
  // Takes the text up to the first zero byte, not the whole buffer.
  return std::string(buffer.data());
}

void SetControlText(void* dialog, int32_t id, const std::string& text) {
  if (const DialogService* s = g_open.load()) s->SetControlText(dialog, id, text.c_str());
}

void AppendControlText(void* dialog, int32_t id, const std::string& text) {
  if (const DialogService* s = g_open.load()) s->AppendText(dialog, id, text.c_str());
}

bool IsControlChecked(void* dialog, int32_t id) {
  const DialogService* s = g_open.load();
  return s && s->IsChecked(dialog, id) != 0;
}

void CheckControl(void* dialog, int32_t id, bool checked) {
  if (const DialogService* s = g_open.load()) s->CheckControl(dialog, id, checked ? 1 : 0);
}

void SetDialogCaption(void* dialog, const std::string& text) {
  if (const DialogService* s = g_open.load()) s->SetCaption(dialog, text.c_str());
}

void EndModalDialog(void* dialog, intptr_t result) {
  if (const DialogService* s = g_open.load()) s->EndDialog(dialog, result);
}

}  // namespace vorlyn::platform
