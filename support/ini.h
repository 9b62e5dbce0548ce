// The INI reader shared by "vorlyn.ini" and the host's MERCURY.INI. A list is owned by whoever
// loaded it; the functions work only on their arguments.
#ifndef VORLYN_SUPPORT_INI_H_
#define VORLYN_SUPPORT_INI_H_

#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::support {

constexpr size_t kIniTextMax = 128;

// One entry, ANSI texts of at most 128 characters each.
struct IniEntry {
  std::string Section;
  std::string Key;
  std::string Value;
};

// Entries in file order; empty when nothing was loaded.
using IniList = std::vector<IniEntry>;

// Appends the file's entries; a file that cannot be opened leaves the list as it was.
void LoadIniFile(const std::string& file_name, IniList& list, char separator);
// The value of the first entry whose section and key match without regard to case; "" if none.
std::string ReadIniValue(std::string_view section, std::string_view key, const IniList& list);
// Every entry of the section in file order: key, then " value" when with_values, then CR LF.
std::string ReadSectionText(std::string_view section, const IniList& list, bool with_values);
void FreeIniList(IniList& list);

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_INI_H_
