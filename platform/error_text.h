// System error codes and their texts. Safe from any thread.
#ifndef VORLYN_PLATFORM_ERROR_TEXT_H_
#define VORLYN_PLATFORM_ERROR_TEXT_H_

#include <string>

namespace vorlyn::platform {

// The calling thread's last system error code.
int LastErrorCode();
// The system's message text for the code, as the system gives it.
std::string ErrorText(int code);

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_ERROR_TEXT_H_
