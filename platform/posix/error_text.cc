#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace vorlyn::platform {

int LastErrorCode() { return errno; }

std::string ErrorText(int code) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not be our buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

}  // namespace vorlyn::platform
