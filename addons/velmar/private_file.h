// Reading a file that holds a secret (the site's sharing secret, Redis's password): it must be
// a regular file that no one but its owner and group can read and only its owner can write
// (mode 0640 or stricter), and, when owner_check is set, owned by the process's user or by
// root, since its owner can read it too. Read through one descriptor, so the file checked is
// the file read. The contents are never put into a log line.
#ifndef VORLYN_ADDONS_VELMAR_PRIVATE_FILE_H_
#define VORLYN_ADDONS_VELMAR_PRIVATE_FILE_H_

#include <cstddef>
#include <string>

namespace vorlyn::velmar {

// The file's contents (at most max_bytes), or false with *why set ("mode 0644 lets others
// read it", "cannot be read: ..."), never holding the contents.
bool ReadPrivateFile(const std::string& path, size_t max_bytes, bool owner_check,
                     std::string* contents, std::string* why);

// The text without one trailing line end ("\n" or "\r\n").
std::string WithoutLineEnd(std::string text);

}  // namespace vorlyn::velmar

#endif  // VORLYN_ADDONS_VELMAR_PRIVATE_FILE_H_
