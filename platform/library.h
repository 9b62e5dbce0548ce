// Binding a shared library by file name in the current directory, and the own module's name.
// A Library is used from one thread at a time while it is opened or closed; Symbol() may be
// called from any thread.
#ifndef VORLYN_PLATFORM_LIBRARY_H_
#define VORLYN_PLATFORM_LIBRARY_H_

#include <memory>
#include <string>
#include <string_view>

namespace vorlyn::platform {

class Library {
 public:
  // Opens file_name in the current directory. On failure returns null and sets *error.
  static std::unique_ptr<Library> Open(const std::string& file_name, std::string* error);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle_;
};

// File name (without directory) of the shared object that holds the calling code, or empty.
std::string OwnModuleFileName();
// True when the library that holds the calling code is loaded under this file name (compared
// as the system compares file names: without regard to case on Windows).
bool OwnModuleIs(const std::string& file_name);

// The platform's file name of one of the project's libraries: "quorrel" gives "quorrel.so" on
// Linux and "quorrel.dll" on Windows.
std::string LibraryFileName(std::string_view base_name);

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_LIBRARY_H_
