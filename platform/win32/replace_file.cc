/*
 * Names temporary files and moves finished ones into place.
 */
#include "platform/win32/replace_file.h"

#include <windows.h>

#include <random>

namespace vorlyn::platform {

std::string TemporaryNameBeside(const std::string& path) {
  // For a.ini in process 1234 this gives, for example, a.ini.tmp1234-77.
  return path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(std::random_device{}() & 0xFFFFFF);
}

bool ReplaceFileWith(const std::string& temp, const std::string& path) {
  if (MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  // Saved first because DeleteFileA can overwrite it.
  const DWORD error = GetLastError();
  DeleteFileA(temp.c_str());
  SetLastError(error);
  return false;
}

}  // namespace vorlyn::platform
