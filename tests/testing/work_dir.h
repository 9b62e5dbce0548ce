// A fresh temporary folder that becomes the process's current directory for the life of the
// object, as the host's working folder is for the libraries. One at a time per process.
#ifndef VORLYN_TESTS_TESTING_WORK_DIR_H_
#define VORLYN_TESTS_TESTING_WORK_DIR_H_

#include <string>

namespace vorlyn::testing {

class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file (relative names resolve in the folder).
  void Write(const std::string& name, const std::string& contents) const;
  std::string Read(const std::string& name) const;
  void MakeDir(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_TESTING_WORK_DIR_H_
