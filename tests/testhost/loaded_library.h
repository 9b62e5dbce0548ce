// A library that the test host has loaded from its working folder, for looking up typed
// exports. A view: the test host owns the library and unloads it when it ends.
#ifndef VORLYN_TESTS_TESTHOST_LOADED_LIBRARY_H_
#define VORLYN_TESTS_TESTHOST_LOADED_LIBRARY_H_

#include <string>
#include <utility>

#include "platform/library.h"

namespace vorlyn::testing {

class LoadedLibrary {
 public:
  LoadedLibrary() = default;  // a library that failed to load
  LoadedLibrary(std::string file_name, const platform::Library* library)
      : file_name_(std::move(file_name)), library_(library) {}

  bool ok() const { return library_ != nullptr; }
  const std::string& file_name() const { return file_name_; }

  // The export, or null; a missing export fails the current test.
  template <class Fn>
  Fn Symbol(const char* name) const {
    return reinterpret_cast<Fn>(RequiredSymbol(name));
  }
  // The export, or null, without failing: for exports a test expects to be absent.
  void* FindSymbol(const char* name) const;

 private:
  void* RequiredSymbol(const char* name) const;

  std::string file_name_;
  const platform::Library* library_ = nullptr;
};

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_TESTHOST_LOADED_LIBRARY_H_
