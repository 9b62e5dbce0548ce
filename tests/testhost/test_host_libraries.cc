// TestHost: installing and loading built libraries, and driving the plug-in's entry points.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/testhost/test_host.h"

namespace vorlyn::testing {

std::string TestHost::LibraryDir() { return VORLYN_TEST_LIB_DIR; }

bool TestHost::Install(const std::string& file_name) { return InstallAs(file_name, file_name); }

// Replaces a file already there under the new name. The error_code overload reports a failed copy
// without throwing, so it becomes a test failure and a false result.
bool TestHost::InstallAs(const std::string& file_name, const std::string& new_name) {
  std::filesystem::path from = std::filesystem::path(LibraryDir()) / file_name;
  std::filesystem::path to = std::filesystem::path(work_dir_.path()) / new_name;
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    ADD_FAILURE() << "cannot install " << from << " as " << to << ": " << error.message();
    return false;
  }
  return true;
}

void TestHost::CreateDummyFile(const std::string& name) {
  work_dir_.Write(name, "not a shared library\n");
}

LoadedLibrary TestHost::Load(const std::string& file_name) {
  std::string error;
  std::unique_ptr<platform::Library> library = platform::Library::Open(file_name, &error);
  if (!library) {
    ADD_FAILURE() << "cannot load " << file_name << ": " << error;
    return LoadedLibrary(file_name, nullptr);
  }
  // The host keeps the library until its destructor, and the view borrows the raw pointer. That
  // pointer stays valid when the vector grows, because only the unique_ptr moves.
  libraries_.push_back(std::move(library));
  return LoadedLibrary(file_name, libraries_.back().get());
}

bool TestHost::LoadPlugin() {
  const std::string file_name = platform::LibraryFileName("vorlyn");
  // A file already present is kept, so a test can put its own file under this name before calling
  // LoadPlugin.
  if (!std::filesystem::exists(std::filesystem::path(work_dir_.path()) / file_name) &&
      !Install(file_name)) {
    return false;
  }
  LoadedLibrary library = Load(file_name);
  if (!library.ok()) return false;
  // These pointers outlast the local view, since libraries_ keeps the library loaded; they must
  // not be called once the host has unloaded it.
  plugin_.startup = library.Symbol<StartupFn>("STARTUP");
  plugin_.closedown = library.Symbol<ClosedownFn>("CLOSEDOWN");
  plugin_.configure = library.Symbol<ConfigureFn>("CONFIGURE");
  plugin_.daemon = library.Symbol<DaemonFn>("DAEMON");
  plugin_.reload = library.Symbol<ReloadFn>("RELOAD");
  return plugin_.startup && plugin_.closedown && plugin_.configure && plugin_.daemon;
}

bool TestHost::Startup(const char* name, const char* param) {
  if (!plugin_.startup) {
    ADD_FAILURE() << "Startup() before LoadPlugin()";
    return false;
  }
  // The plug-in gets the address of block_ itself, not a copy, so the host must outlive its use.
  // Any nonzero answer counts as success.
  return plugin_.startup(&block_, nullptr, name, param) != 0;
}

int32_t TestHost::Closedown() {
  if (!plugin_.closedown) {
    ADD_FAILURE() << "Closedown() before LoadPlugin()";
    return 0;
  }
  return plugin_.closedown(&block_);
}

}  // namespace vorlyn::testing
