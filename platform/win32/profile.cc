#include "platform/profile.h"

#include <windows.h>
// <windows.h> names the system's WriteProfileStringA so; ours is another function.
#undef WriteProfileString

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/win32/replace_file.h"

namespace vorlyn::platform {
namespace {

// The profile functions look a name without a folder up in the Windows folder: give them the
// full path of the file in (or relative to) the current directory.
std::string FullPath(const std::string& path) {
  std::string name = path;
  std::replace(name.begin(), name.end(), '/', '\\');
  char buffer[MAX_PATH * 2];
  const DWORD n = GetFullPathNameA(name.c_str(), sizeof buffer, buffer, nullptr);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : name;
}

// Writes the file's data through to the disk.
bool FlushToDisk(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  return ok;
}

}  // namespace

std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback,
                              size_t max_chars) {
  constexpr size_t kLongest = 65534;
  std::vector<char> buffer(std::min(max_chars, kLongest) + 1, '\0');
  const DWORD n =
      GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), buffer.data(),
                               static_cast<DWORD>(buffer.size()), FullPath(path).c_str());
  return std::string(buffer.data(), std::min<size_t>(n, buffer.size() - 1));
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
  // The system's own writer edits a copy, which then replaces the file in one move: a crash
  // leaves the old file or the new one, never half of it.
  const std::string full = FullPath(path);
  const std::string temp = TemporaryNameBeside(full);
  if (FileExists(full) && !CopyFileA(full.c_str(), temp.c_str(), TRUE)) return false;
  bool ok =
      WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), temp.c_str()) != 0;
  // Flushes the system's cached copy of the file and lets go of it.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, temp.c_str());
  if (ok) ok = FlushToDisk(temp);
  if (!ok) {
    DeleteFileA(temp.c_str());
    return false;
  }
  return ReplaceFileWith(temp, full);
}

}  // namespace vorlyn::platform
