/*
 * Looks up exports in a library the test host has loaded; both lookups give null when nothing is
 * found, but RequiredSymbol also records a non-fatal test failure.
 */
#include "tests/testhost/loaded_library.h"

#include <gtest/gtest.h>

namespace vorlyn::testing {

void* LoadedLibrary::FindSymbol(const char* name) const {
  return library_ ? library_->Symbol(name) : nullptr;
}

void* LoadedLibrary::RequiredSymbol(const char* name) const {
  if (!library_) {
    ADD_FAILURE() << "export " << name << " asked of " << file_name_ << ", which did not load";
    return nullptr;
  }
  void* symbol = library_->Symbol(name);
  if (!symbol) ADD_FAILURE() << file_name_ << " does not export " << name;
  return symbol;
}

}  // namespace vorlyn::testing
