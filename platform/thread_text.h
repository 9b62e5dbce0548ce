// Text owned by the calling thread: a library hands out a pointer to it that stays valid until
// the same thread stores again. Each thread's copy is freed when the thread ends, and the
// unloading thread's when the owner is destroyed; the storage never keeps a library loaded
// after it is unloaded. Any thread may call Store.
#ifndef VORLYN_PLATFORM_THREAD_TEXT_H_
#define VORLYN_PLATFORM_THREAD_TEXT_H_

#include <string_view>

namespace vorlyn::platform {

class ThreadText {
 public:
  ThreadText();
  ~ThreadText();
  ThreadText(const ThreadText&) = delete;
  ThreadText& operator=(const ThreadText&) = delete;

  // A NUL-terminated copy of text, private to the calling thread; "" when no storage could be
  // had.
  const char* Store(std::string_view text);

 private:
  unsigned key_ = 0;
  bool ok_ = false;
};

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_THREAD_TEXT_H_
