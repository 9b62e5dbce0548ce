// File services: existence tests and whole-file replacement. Safe from any thread.
#ifndef VORLYN_PLATFORM_FILES_H_
#define VORLYN_PLATFORM_FILES_H_

#include <string>
#include <string_view>

namespace vorlyn::platform {

// True when a regular file (not a directory) of that name exists.
bool FileExists(const std::string& path);

// Replaces the file's contents: writes a temporary file beside it, flushes it to disk and
// renames it over the old one, so that a crash leaves either the old file or the new one.
// Returns false (and leaves the old file as it was) on any failure.
bool WriteFileAtomically(const std::string& path, std::string_view contents);

// Reads a whole file; false when it cannot be opened or read (a directory cannot).
bool ReadWholeFile(const std::string& path, std::string* contents);

}  // namespace vorlyn::platform

#endif  // VORLYN_PLATFORM_FILES_H_
