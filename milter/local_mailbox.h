// "Is this a local mailbox?", as the host services answer it in front of a mail server that
// knows its own users. The recipient being judged on a thread carries the mail server's own
// answer, read from its macros (RecipientClassFromMacros); any other address is judged by the
// local-domain list: an address in a local domain counts as a local user (the mail server
// accepted it or will judge it itself), any other as not local. The list is filled at start
// and only read afterwards; the current recipient is per thread. Safe from any thread.
#ifndef VORLYN_MILTER_LOCAL_MAILBOX_H_
#define VORLYN_MILTER_LOCAL_MAILBOX_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace vorlyn::milter {

// The lookup answers of the host interface.
enum class RecipientClass : int32_t { kNoSuchUser = -1, kNotLocal = 0, kLocal = 1, kUnknown = 2 };

// The mail server's verdict on a recipient from {rcpt_mailer} and {rcpt_host} (null when the
// server did not send the macro): a local, virtual or LMTP delivery is a local mailbox; the
// error mailer with a 5.1.1 status (a recipient the server refused as unknown) is no such
// user; another refusal or another delivery is not local; no mailer is unknown.
RecipientClass RecipientClassFromMacros(const char* mailer, const char* host);

// True when the macros report a recipient the mail server refused itself: the error mailer
// with an enhanced status ("5.1.1", "5.7.1", "4.3.0") as its host. An accepted recipient
// that goes to an error transport has the transport's text there instead.
bool RefusedByServer(const char* mailer, const char* host);

// The address inside the angle brackets of text (or text itself), without blanks around it.
std::string_view BareAddress(std::string_view text);

class LocalMailboxes {
 public:
  void AddDomain(std::string_view domain);
  bool empty() const { return domains_.empty(); }

  // -1, 0 or 1 as the host's LookupLocalAddress answers; *canonical receives the address in
  // lower case for 1.
  int32_t Lookup(std::string_view address, std::string* canonical) const;

  // While one lives, lookups of address on this thread answer from cls (unless kUnknown).
  class CurrentRecipient {
   public:
    CurrentRecipient(std::string_view address, RecipientClass cls);
    ~CurrentRecipient();
    CurrentRecipient(const CurrentRecipient&) = delete;
    CurrentRecipient& operator=(const CurrentRecipient&) = delete;
  };

 private:
  std::set<std::string, std::less<>> domains_;  // lower case
};

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_LOCAL_MAILBOX_H_
