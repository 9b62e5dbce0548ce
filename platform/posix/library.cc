/*
 * Wraps the dl functions: a Library owns a dlopen handle and closes it on destruction, after which
 * pointers from Symbol must not be used.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace vorlyn::platform {

std::unique_ptr<Library> Library::Open(const std::string& file_name, std::string* error) {
  // A path with a slash makes the loader take the file from the current directory instead of
  // searching the library path.
  std::string path = file_name.find('/') == std::string::npos ? "./" + file_name : file_name;
  // RTLD_NOW makes unresolved functions fail here, not at a later call; RTLD_LOCAL keeps the
  // library's symbols from resolving those of others loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    if (error) *error = why ? why : "cannot load " + file_name;
    return nullptr;
  }
  return std::unique_ptr<Library>(new Library(handle));
}

Library::~Library() { dlclose(handle_); }

void* Library::Symbol(const char* name) const { return dlsym(handle_, name); }

std::string OwnModuleFileName() {
  Dl_info info{};
  // Asks for the object that holds this very function, which is the module it was linked into.
  if (dladdr(reinterpret_cast<void*>(&OwnModuleFileName), &info) == 0 || !info.dli_fname) {
    return std::string();
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool OwnModuleIs(const std::string& file_name) { return OwnModuleFileName() == file_name; }

std::string LibraryFileName(std::string_view base_name) { return std::string(base_name) + ".so"; }

}  // namespace vorlyn::platform
