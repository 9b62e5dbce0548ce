/*
 * Tests for, reads and replaces files through Win32 calls. A write goes to a temporary file that
 * is flushed and closed before it is moved over the target, so a failure before the move leaves
 * the target untouched.
 */
#include "platform/files.h"

#include <windows.h>

#include "platform/win32/replace_file.h"

namespace vorlyn::platform {

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  contents->clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;  // a folder cannot be opened so either
  char buffer[16384];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    contents->append(buffer, n);
  }
  CloseHandle(file);
  if (!ok) contents->clear();
  return ok;
}

bool WriteFileAtomically(const std::string& path, std::string_view contents) {
  const std::string temp = TemporaryNameBeside(path);
  // CREATE_NEW fails if the name is taken, so another file is never overwritten.
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const char* p = contents.data();
  size_t left = contents.size();
  bool ok = true;
  while (ok && left > 0) {
    // WriteFile takes a 32-bit count; 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    ok = WriteFile(file, p, chunk, &written, nullptr) && written > 0;
    p += written;
    left -= written;
  }
  if (ok && !FlushFileBuffers(file)) ok = false;
  // Closed before the move, which the unshared handle would block.
  if (!CloseHandle(file)) ok = false;
  if (!ok) {
    DeleteFileA(temp.c_str());
    return false;
  }
  return ReplaceFileWith(temp, path);
}

}  // namespace vorlyn::platform
