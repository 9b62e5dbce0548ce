// Delivery into Maildirs: a message is written to each folder's tmp/, flushed to disk, and
// only then renamed into new/, so a reader never sees half a message. Delivery to several
// folders is all or nothing: if any copy fails, the copies already placed are taken back.
// Safe from any thread (file names are unique per process and call).
#ifndef VORLYN_SMTPD_MAILDIR_H_
#define VORLYN_SMTPD_MAILDIR_H_

#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::smtpd {

// Creates path/{tmp,new,cur} where missing; false (and *error) on failure.
bool EnsureMaildir(const std::string& path, std::string* error);

// Writes content as one new message into every Maildir of the list (created where missing).
// True when every copy is in new/ and on disk; false and *error otherwise, with no copy left
// in any new/.
bool DeliverToMaildirs(const std::vector<std::string>& maildirs, std::string_view content,
                       std::string* error);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_MAILDIR_H_
