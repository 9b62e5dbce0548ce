/*
 * Creates a temporary folder, moves the process into it, and undoes both on destruction. The file
 * methods build their paths from the stored folder, so they keep working if a test changes the
 * current directory.
 */
#include "tests/testing/work_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vorlyn::testing {

WorkDir::WorkDir() {
  // A new folder with a random name; create_directory fails when the name is taken.
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; path_.empty(); ++attempt) {
    // A taken name leaves path_ empty and the loop draws another; after 100 such tries it gives
    // up.
    if (attempt == 100) throw std::runtime_error("cannot create a temporary folder");
    char name[32];
    std::snprintf(name, sizeof name, "vorlyn-test-%08x", random());
    if (std::filesystem::create_directory(temp / name)) path_ = (temp / name).string();
  }
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

WorkDir::~WorkDir() {
  // With an error code these calls report failure without throwing, as a destructor must. The
  // folder is left first, since Windows does not remove a current directory.
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

void WorkDir::Write(const std::string& name, const std::string& contents) const {
  std::ofstream out(std::filesystem::path(path_) / name, std::ios::binary);
  out << contents;
}

std::string WorkDir::Read(const std::string& name) const {
  // Binary mode keeps "\r\n" as it is. A file that cannot be opened reads as empty text.
  std::ifstream in(std::filesystem::path(path_) / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WorkDir::MakeDir(const std::string& name) const {
  std::filesystem::create_directories(std::filesystem::path(path_) / name);
}

}  // namespace vorlyn::testing
