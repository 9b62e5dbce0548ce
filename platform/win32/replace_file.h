// Helpers shared by the Windows file and profile services: a temporary file name beside a
// file, and moving a finished temporary file over the original. Safe from any thread.
#ifndef VORLYN_PLATFORM_WIN32_REPLACE_FILE_H_
#define VORLYN_PLATFORM_WIN32_REPLACE_FILE_H_

#include <string>

namespace vorlyn::platform {

// A name in the same folder that no other writer uses.
std::string TemporaryNameBeside(const std::string& path);
// Moves temp over path (replacing it, written through to disk); on failure temp is deleted
// and the last error is the move's.
bool ReplaceFileWith(const std::string& temp, const std::string& path);

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_WIN32_REPLACE_FILE_H_
