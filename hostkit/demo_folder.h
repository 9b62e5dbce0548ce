// What both servers' first-run demo folders share: where the plug-in libraries come from, and
// a writer that makes the folder and adds each file it lacks, never overwriting one.
// Main thread only.
#ifndef VORLYN_HOSTKIT_DEMO_FOLDER_H_
#define VORLYN_HOSTKIT_DEMO_FOLDER_H_

#include <string>
#include <vector>

namespace vorlyn::hostkit {

// "../lib" beside this executable's folder when the build put vorlyn.so there, else
// installed_folder.
std::string PluginLibraryFolder(const std::string& installed_folder);

// Fills one demo folder. Each call records what it made in *created; a call that fails returns
// false with its reason in *error.
class DemoFolderWriter {
 public:
  DemoFolderWriter(std::string folder, std::vector<std::string>* created, std::string* error);

  // Creates the folder (and its parents) when missing.
  bool MakeFolder();
  // Whether folder/name exists already.
  bool Has(const std::string& name) const;
  // Writes folder/name with text unless it exists.
  bool Write(const std::string& name, const std::string& text);
  // Copies vorlyn.so and quorrel.so from library_folder unless they are there.
  bool CopyLibraries(const std::string& library_folder);
  // Records a file made by other means (a secret written owner-only, say).
  void Created(const std::string& name) { created_->push_back(name); }
  // Ends with failure, with this reason.
  bool Fail(std::string reason);

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::vector<std::string>* created_;
  std::string* error_;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_DEMO_FOLDER_H_
