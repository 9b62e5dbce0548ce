#include "platform/library.h"

#include <windows.h>

#include "platform/error_text.h"

namespace vorlyn::platform {
namespace {

// The module that holds this code (the DLL it is linked into), or null.
HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&OwnModule), &module);
  return module;
}

std::string CurrentDirectory() {
  char buffer[MAX_PATH * 2];
  const DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string(".");
}

}  // namespace

std::unique_ptr<Library> Library::Open(const std::string& file_name, std::string* error) {
  // A full path: the loader takes the file from the current directory, never from the
  // system's search path, and finds what the library needs beside it.
  const bool has_folder = file_name.find_first_of("\\/:") != std::string::npos;
  const std::string path = has_folder ? file_name : CurrentDirectory() + "\\" + file_name;
  DWORD previous_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  HMODULE handle = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD code = GetLastError();
  SetThreadErrorMode(previous_mode, nullptr);
  if (handle == nullptr) {
    if (error) {
      std::string text = ErrorText(static_cast<int>(code));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      *error = "cannot load " + file_name + ": " +
               (text.empty() ? "error " + std::to_string(code) : text);
    }
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(handle));
}

Library::~Library() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* Library::Symbol(const char* name) const {
  // Through the generic function type, which converts to any other without a warning.
  return reinterpret_cast<void*>(
      reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
}

std::string OwnModuleFileName() {
  HMODULE module = OwnModule();
  if (module == nullptr) return std::string();
  char buffer[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return std::string();
  std::string path(buffer, n);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// As the system finds a loaded module by its name: without regard to case.
bool OwnModuleIs(const std::string& file_name) {
  HMODULE own = OwnModule();
  return own != nullptr && GetModuleHandleA(file_name.c_str()) == own;
}

std::string LibraryFileName(std::string_view base_name) { return std::string(base_name) + ".dll"; }

}  // namespace vorlyn::platform
