// One SMTP session as the host's SMTP server presents it to the registered handler: its event
// record, and a callback table whose operations record into this session (notes, log events,
// added header lines). A session is driven from one thread at a time; different sessions may
// run on different threads at once. Its accessors lock, so any thread may read them.
#ifndef VORLYN_TESTS_TESTHOST_TEST_SESSION_H_
#define VORLYN_TESTS_TESTHOST_TEST_SESSION_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "abi/host_interface.h"

namespace vorlyn::testing {

class TestHost;

struct SessionLogEntry {
  char type;  // the type letter, 'E'
  std::string text;
  bool operator==(const SessionLogEntry&) const = default;
};

struct AddedHeader {
  std::string line;  // as given, with its line end
  int32_t flag;
  bool operator==(const AddedHeader&) const = default;
};

class TestSession {
 public:
  // A record with a fresh SessionHandle, TransactionId equal to it, ClientIp "11.12.13.14" (a
  // public address) and every other field zero. The host must outlive the session.
  explicit TestSession(TestHost& host);
  ~TestSession();
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;

  void SetHostFlags(uint32_t flags) { record_.HostFlags = flags; }
  void SetTransactionId(uint32_t id) { record_.TransactionId = id; }
  void SetLocalPort(int32_t port) { record_.LocalPort = port; }
  void SetClientIp(const std::string& ip);
  // Null when never set or after ClearReturnPath().
  void SetReturnPath(const std::string& path);
  void ClearReturnPath() { record_.ReturnPath = nullptr; }
  void SetMessageSize(int32_t size) { record_.MessageSize = size; }
  void SetRecipientCount(int32_t count) { record_.RecipientCount = count; }
  void SetBadRecipientCount(int32_t count) { record_.BadRecipientCount = count; }
  void SetStartTime(int32_t seconds) { record_.StartTime = seconds; }

  // The record as the handler left it.
  const EventRecord& record() const { return record_; }
  uint32_t handle() const { return record_.SessionHandle; }

  // Calls the handler registered for the event with this record (Line set to line, Reply
  // cleared) and the registered data pointer. Returns its verdict, or 0 when none is
  // registered.
  int32_t Fire(uint32_t event, const char* line = nullptr);
  // The Reply text the handler left.
  std::string reply() const;
  // The host ends the mail transaction (message taken or refused, RSET): the header lines go
  // back to what they were when MAIL FROM opened it, as the hosts in this tree do; without
  // this call a session keeps every line it was given. Fire(kEventMailFrom) opens a
  // transaction when none is open. header_calls() keeps every call.
  void EndTransaction();

  std::vector<std::string> notes() const;
  std::vector<SessionLogEntry> log_events() const;
  // The message's added header lines, in order; a line whose field name was added before
  // took the earlier line's place.
  std::vector<AddedHeader> headers() const;
  // Every AddHeader call, in order, replaced or not.
  std::vector<AddedHeader> header_calls() const;
  // The header lines concatenated, as ReadData returns them.
  std::string HeaderText() const;

 private:
  struct Callbacks;  // the callback table's operations
  friend struct Callbacks;

  std::string HeaderTextLocked() const;

  TestHost& host_;
  EventRecord record_{};
  std::string client_ip_;
  std::string return_path_;
  std::string line_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::string> notes_;
  std::vector<SessionLogEntry> log_events_;
  std::vector<AddedHeader> headers_;
  std::vector<AddedHeader> header_calls_;
  std::vector<AddedHeader> connection_headers_;  // the lines before MAIL FROM
  bool in_transaction_ = false;
};

}  // namespace vorlyn::testing

#endif  // VORLYN_TESTS_TESTHOST_TEST_SESSION_H_
