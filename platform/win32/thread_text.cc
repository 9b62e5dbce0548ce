#include "platform/thread_text.h"

#include <windows.h>

#include <new>
#include <string>

namespace vorlyn::platform {
namespace {

// Runs when a thread ends, and for every thread's copy when the index is freed.
void WINAPI FreeText(void* text) { delete static_cast<std::string*>(text); }

}  // namespace

static_assert(sizeof(DWORD) <= sizeof(unsigned));

// Fiber-local storage with a callback: unlike a thread_local object of a DLL, it keeps no
// reference on the library, and freeing the index frees what every thread still holds.
ThreadText::ThreadText() {
  const DWORD index = FlsAlloc(&FreeText);
  ok_ = index != FLS_OUT_OF_INDEXES;
  if (ok_) key_ = index;
}

ThreadText::~ThreadText() {
  if (!ok_) return;
  FreeText(FlsGetValue(key_));
  FlsSetValue(key_, nullptr);
  FlsFree(key_);
}

const char* ThreadText::Store(std::string_view text) {
  if (!ok_) return "";
  auto* stored = static_cast<std::string*>(FlsGetValue(key_));
  if (stored == nullptr) {
    stored = new (std::nothrow) std::string;
    if (stored == nullptr || !FlsSetValue(key_, stored)) {
      delete stored;
      return "";
    }
  }
  try {
    stored->assign(text);
  } catch (...) {
    stored->clear();
  }
  return stored->c_str();
}

}  // namespace vorlyn::platform
