/*
 * Finds the plug-in libraries and fills a demo folder with what it lacks. MakeFolder() comes
 * first; after it, a name already present counts as success and is not added to *created, so a
 * later run adds only missing files. The writer keeps both pointers without owning them, so their
 * targets must outlive it.
 */
#include "hostkit/demo_folder.h"

#include <filesystem>
#include <utility>

#include "platform/files.h"

namespace vorlyn::hostkit {

namespace fs = std::filesystem;

std::string PluginLibraryFolder(const std::string& installed_folder) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // An executable at /x/bin/server gives /x/lib.
    const fs::path build = exe.parent_path().parent_path() / "lib";
    if (fs::exists(build / "vorlyn.so", ec)) return build.string();
  }
  return installed_folder;
}

DemoFolderWriter::DemoFolderWriter(std::string folder, std::vector<std::string>* created,
                                   std::string* error)
    : folder_(std::move(folder)), created_(created), error_(error) {}

bool DemoFolderWriter::MakeFolder() {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  // create_directories() sets no error when the folder already exists.
  return !ec || Fail("cannot create " + folder_ + ": " + ec.message());
}

bool DemoFolderWriter::Has(const std::string& name) const {
  std::error_code ec;
  return fs::exists(folder_ + "/" + name, ec);
}

bool DemoFolderWriter::Write(const std::string& name, const std::string& text) {
  if (Has(name)) return true;
  const std::string path = folder_ + "/" + name;
  if (!platform::WriteFileAtomically(path, text)) return Fail("cannot write " + path);
  created_->push_back(name);
  return true;
}

bool DemoFolderWriter::CopyLibraries(const std::string& library_folder) {
  for (const char* library : {"vorlyn.so", "quorrel.so"}) {
    if (Has(library)) continue;
    std::error_code ec;
    fs::copy_file(library_folder + "/" + library, folder_ + "/" + library, ec);
    // Stops at the first failure; a library copied before it stays in place and in *created.
    if (ec) return Fail("cannot copy " + library_folder + "/" + library + ": " + ec.message());
    created_->push_back(library);
  }
  return true;
}

bool DemoFolderWriter::Fail(std::string reason) {
  *error_ = std::move(reason);
  return false;
}

}  // namespace vorlyn::hostkit
