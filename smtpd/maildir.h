// Delivery into Maildirs: a message is written to each folder's tmp/, flushed to disk, and
// only then renamed into new/, so a reader never sees half a message. Delivery to several
// folders is all or nothing: every copy is in tmp/ before the first rename, and if any step
// fails no copy is left in any new/. Folders are made 0700, each new one recorded on disk in
// its parent before it is used. Safe from any thread (file names are unique per process and
// call).
#ifndef VORLYN_SMTPD_MAILDIR_H_
#define VORLYN_SMTPD_MAILDIR_H_

#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::smtpd {

// Makes path and its missing parents, mode 0700, flushing each parent that gained a folder;
// false and *error when it cannot, or when something in the way is not a folder.
bool MakeFolders(const std::string& path, std::string* error);

// Creates path/{tmp,new,cur} where missing; false (and *error) on failure.
bool EnsureMaildir(const std::string& path, std::string* error);

// One copy: its Maildir and the lines written before the message's text (trace lines,
// envelope lines), which may differ per copy.
struct MaildirCopy {
  std::string maildir;
  std::string head;
};

// Writes head + the message as one new message into each copy's Maildir (created where
// missing). The message is the first body_size bytes of the file body_fd, read by position,
// so the message never needs to be in memory. True when every copy is in new/ and on disk;
// false and *error otherwise, with no copy left in any new/ or tmp/.
bool DeliverToMaildirs(const std::vector<MaildirCopy>& copies, int body_fd, size_t body_size,
                       std::string* error);

// The same with the message in memory, one head for all (tests, small messages).
bool DeliverToMaildirs(const std::vector<std::string>& maildirs, std::string_view content,
                       std::string* error);

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_MAILDIR_H_
