#include "tests/testing/work_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorlyn::testing {

WorkDir::WorkDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "vorlyn-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

WorkDir::~WorkDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

void WorkDir::Write(const std::string& name, const std::string& contents) const {
  std::ofstream out(std::filesystem::path(path_) / name, std::ios::binary);
  out << contents;
}

std::string WorkDir::Read(const std::string& name) const {
  std::ifstream in(std::filesystem::path(path_) / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WorkDir::MakeDir(const std::string& name) const {
  std::filesystem::create_directories(std::filesystem::path(path_) / name);
}

}  // namespace vorlyn::testing
