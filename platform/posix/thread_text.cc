/*
 * Keeps one heap string per thread behind a pthread key: a thread's first Store creates it, later
 * calls overwrite it, and FreeText deletes it when the thread exits.
 */
#include "platform/thread_text.h"

#include <pthread.h>

#include <new>
#include <string>

namespace vorlyn::platform {
namespace {

void FreeText(void* text) { delete static_cast<std::string*>(text); }

}  // namespace

// key_ holds the pthread key as an unsigned, so a wider key type would lose bits in the casts.
static_assert(sizeof(pthread_key_t) <= sizeof(unsigned));

ThreadText::ThreadText() {
  pthread_key_t key;
  ok_ = pthread_key_create(&key, &FreeText) == 0;
  if (ok_) key_ = static_cast<unsigned>(key);
}

ThreadText::~ThreadText() {
  if (!ok_) return;
  const auto key = static_cast<pthread_key_t>(key_);
  FreeText(pthread_getspecific(key));
  // Emptied so that the slot no longer points at the string just deleted.
  pthread_setspecific(key, nullptr);
  // Other threads' copies stay with them; a deleted key runs no destructors.
  pthread_key_delete(key);
}

const char* ThreadText::Store(std::string_view text) {
  if (!ok_) return "";
  const auto key = static_cast<pthread_key_t>(key_);
  auto* stored = static_cast<std::string*>(pthread_getspecific(key));
  if (stored == nullptr) {
    stored = new (std::nothrow) std::string;
    if (stored == nullptr || pthread_setspecific(key, stored) != 0) {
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
