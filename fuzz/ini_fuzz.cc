// The INI reader on any file content: entries are read, looked up and listed without a fault,
// and no text grows past its limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "support/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/vorlyn-ini-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  for (const char separator : {'=', ':'}) {
    vorlyn::support::IniList list;
    vorlyn::support::LoadIniFile(path, list, separator);
    for (const vorlyn::support::IniEntry& entry : list) {
      if (entry.Section.size() > vorlyn::support::kIniTextMax ||
          entry.Key.size() > vorlyn::support::kIniTextMax ||
          entry.Value.size() > vorlyn::support::kIniTextMax) {
        std::abort();
      }
      (void)vorlyn::support::ReadIniValue(entry.Section, entry.Key, list);
    }
    if (!list.empty()) {
      (void)vorlyn::support::ReadSectionText(list.front().Section, list, true);
    }
    vorlyn::support::FreeIniList(list);
  }
  return 0;
}
