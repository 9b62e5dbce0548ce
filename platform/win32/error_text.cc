/*
 * Reads the calling thread's last Windows error and turns an error code into the system's message,
 * empty when the lookup fails.
 */
#include "platform/error_text.h"

#include <windows.h>

namespace vorlyn::platform {

int LastErrorCode() { return static_cast<int>(GetLastError()); }

std::string ErrorText(int code) {
  char buffer[512] = {};
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  return std::string(buffer, n);
}

}  // namespace vorlyn::platform
