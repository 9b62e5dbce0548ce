// Where a message goes while it arrives: a nameless file in the mail folder (gone when it is
// closed, and after a crash), filled through a small buffer, so that a session's memory does
// not grow with the message. The copies are made from it at the end (maildir.h). One
// message's object: the file closes with it, so a session between messages holds no file.
#ifndef VORLYN_SMTPD_MESSAGE_SPOOL_H_
#define VORLYN_SMTPD_MESSAGE_SPOOL_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlyn::smtpd {

class MessageSpool {
 public:
  // The most text held in memory before it is written out.
  static constexpr size_t kBufferSize = 64 * 1024;

  MessageSpool() = default;
  ~MessageSpool();
  MessageSpool(const MessageSpool&) = delete;
  MessageSpool& operator=(const MessageSpool&) = delete;

  // Opens a new, empty spool file in folder (made where missing); false and *error on
  // failure (out of descriptors, disk full, ...).
  bool Open(const std::string& folder, std::string* error);
  // Adds text; a write failure is remembered, and the rest is dropped.
  void Append(std::string_view text);
  // Writes out what is buffered; false (and *error) when any write failed.
  bool Finish(std::string* error);
  int fd() const { return fd_; }
  size_t size() const { return size_; }

 private:
  bool Flush();

  int fd_ = -1;
  std::string buffer_;
  size_t size_ = 0;  // bytes written to the file
  int error_ = 0;    // errno of the first failed write
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_MESSAGE_SPOOL_H_
