// Reading and writing one key of a profile (INI) file, with the rules of the Windows
// private-profile functions: section and key names compared without regard to case, the
// value trimmed, other lines and their order kept. Writes replace the file atomically.
#ifndef VORLYN_PLATFORM_PROFILE_H_
#define VORLYN_PLATFORM_PROFILE_H_

#include <cstddef>
#include <string>

namespace vorlyn::platform {

// The value of [section] key, at most max_chars characters; fallback when the file, the
// section or the key is missing.
std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback,
                              size_t max_chars);

// Sets [section] key=value: the first line of that key in that section is rewritten in place;
// a missing key is added at the end of its section, a missing section at the end of the file,
// a missing file is created. False when the file cannot be written.
bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_PROFILE_H_
