// Files that hold secrets (the admin token, password hashes, the demo password): written
// whole, owner read-write only from the moment they exist. Safe from any thread.
#ifndef VORLYN_ADMIN_SECRET_FILE_H_
#define VORLYN_ADMIN_SECRET_FILE_H_

#include <string>
#include <string_view>

namespace vorlyn::admin {

// Replaces path with text through a temporary file made with mode 0600 (never wider, also
// when an older file had another mode), flushed and renamed over path. False and *error on
// failure, leaving the old file as it was.
bool WriteSecretFile(const std::string& path, std::string_view text, std::string* error);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_SECRET_FILE_H_
