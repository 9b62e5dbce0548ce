// The configuration check: the files a host reads in its working folder, each section and key
// that something reads there, and the checks of their values, gathered from the tables that
// read them. Check() reports every unknown section or key, every value a reader would refuse
// (with its range) and, as notes, every list section found. The hosts run it for --check, at
// start (into the log) and before a reload (a folder with problems is not applied).
#ifndef VORLYN_HOSTKIT_CONFIG_CHECK_H_
#define VORLYN_HOSTKIT_CONFIG_CHECK_H_

#include <functional>
#include <string>
#include <vector>

#include "support/ini.h"
#include "support/setting_key.h"

namespace vorlyn::hostkit {

struct CheckReport {
  std::vector<std::string> problems;  // each "file: what"
  std::vector<std::string> notes;     // what was read, list sections found
  bool clean() const { return problems.empty(); }
};

class SettingsCatalog {
 public:
  // Appends lines for values in the file (parsed into ini) that its reader would refuse.
  using ValueCheck = std::function<void(const support::IniList& ini, std::vector<std::string>*)>;

  // A file of the working folder, read as an INI file with this separator. required: its
  // absence is a problem (otherwise a note: the defaults hold).
  void AddFile(const std::string& file, char separator, bool required);
  // A section of the file and the keys read there, in any letter case. A key ending in "*"
  // stands for every key that starts with the text before it; no keys at all: any key (a
  // section of free-form entries). Adding a section twice merges the keys.
  void AddSection(const std::string& file, const std::string& section,
                  const std::vector<std::string>& keys);
  // Every section whose name starts with prefix ("List:"), each named in the notes as what
  // ("DNS list"); keys as for AddSection.
  // The keys a reader lists (its SettingKeys()), each under its file and section.
  void AddKeys(const std::vector<support::SettingKey>& keys);
  void AddSectionFamily(const std::string& file, const std::string& prefix,
                        const std::string& what, const std::vector<std::string>& keys);
  void AddValueCheck(const std::string& file, ValueCheck check);

  // Checks the files in the current folder.
  CheckReport Check() const;

 private:
  struct Section {
    std::string name;  // or prefix, for a family
    std::string what;  // families only
    bool family = false;
    std::vector<std::string> keys;
  };
  struct File {
    std::string name;
    char separator = '=';
    bool required = false;
    std::vector<Section> sections;
    std::vector<ValueCheck> checks;
  };
  File& FileNamed(const std::string& name);
  void CheckFile(const File& file, CheckReport* report) const;

  std::vector<File> files_;
};

// The names of the keys of one list, for a section's key list.
std::vector<std::string> KeyNames(const std::vector<support::SettingKey>& keys);

// The report as the lines --check prints and the log gets: each problem, then each note.
std::vector<std::string> ReportLines(const CheckReport& report);

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_CONFIG_CHECK_H_
