// The module-wide copy of the host's MERCURY.INI, loaded and freed around each use (start-up
// and the configuration dialog). Internally locked.
#ifndef VORLYN_SUPPORT_HOST_INI_H_
#define VORLYN_SUPPORT_HOST_INI_H_

#include <string>
#include <string_view>

namespace vorlyn::support {

// Empties the list, then loads "MERCURY.INI" from the current directory with separator ':'.
void LoadHostIni();
std::string ReadHostIni(std::string_view section, std::string_view key);
std::string ReadHostSection(std::string_view section, bool with_values);
void FreeHostIni();

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_HOST_INI_H_
