// One client session as a front end presents it to the registered handlers: the event record
// with the fields that stay for the session (handle, callbacks, client address, port, start
// time), the state that changes between events (flags, sender, counts), and one call per event.
// Each call fills the record from the state, fires the event and answers with the handlers'
// verdict; the reply text they left and the header lines they added are read afterwards.
//
// The session's context (added headers, notes and logged events) is registered under its
// handle while the HostSession lives, so the session callbacks reach it. A front end drives a
// session from one thread at a time; the handlers may call the callbacks from any thread.
#ifndef VORLYN_HOSTKIT_HOST_SESSION_H_
#define VORLYN_HOSTKIT_HOST_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_interface.h"
#include "hostkit/event_handlers.h"
#include "hostkit/host_log.h"
#include "hostkit/session_context.h"

namespace vorlyn::hostkit {

class HostSession {
 public:
  // Header fields a front end hands to the handlers per message. A message with more is
  // refused ("552 5.3.4 Too many header fields"), so that fields past the cap (a Subject after
  // 2,000 others) never go unexamined.
  static constexpr size_t kMaxHeaderFields = 2000;

  // What changes between events; the front end keeps it current, each event copies it into
  // the record.
  struct State {
    bool authenticated = false;   // kHostFlagAuth
    bool esmtp = false;           // kHostFlagEsmtp
    bool eight_bit = false;       // kHostFlagEightBitMime, inside a transaction only
    bool exempt = false;          // kHostFlagExempt
    bool in_transaction = false;  // ReturnPath is given only inside a transaction
    std::string return_path;      // "<address>" as the client gave it
    int32_t message_size = 0;
    int32_t recipients = 0;      // accepted recipients of the transaction
    int32_t bad_recipients = 0;  // handlers may raise it; read back after each event
  };

  // client_ip: canonical text. The handle (and TransactionId) is id, unique among the sessions
  // alive in the registry.
  HostSession(const EventHandlers& handlers, SessionRegistry& registry, uint32_t id,
              std::string client_ip, int32_t local_port, std::unique_ptr<SessionLog::Sink> log);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  State& state() { return state_; }
  const State& state() const { return state_; }
  SessionContext& context() { return *context_; }
  uint32_t handle() const { return record_.SessionHandle; }
  const std::string& client_ip() const { return client_ip_; }
  const EventRecord& record() const { return record_; }

  // The events, each with the line the handlers see in Line. A command line is given without
  // its line end and passed on with CR LF, as the client sent it. Returns the verdict: 0 go on,
  // kVerdictRefuse, kVerdictDrop or kVerdictDropBlacklist. Flags come from state(): set
  // state().esmtp and state().authenticated as the front end judges them.
  int32_t Connect() { return Fire(kEventConnect, nullptr); }
  int32_t SessionStart() { return Fire(kEventSessionStart, nullptr); }
  // "EHLO name" or "HELO name".
  int32_t Helo(std::string_view line) { return FireCommand(kEventHelo, line); }
  // "AUTH mechanism".
  int32_t Auth(std::string_view line) { return FireCommand(kEventAuth, line); }
  // The whole MAIL FROM command line; opens the transaction with return_path ("<...>").
  int32_t MailFrom(std::string_view line, std::string_view return_path);
  // The recipient as "<address>".
  int32_t RcptTo(std::string_view recipient) { return FireText(kEventRcptTo, recipient); }
  int32_t Data() { return Fire(kEventData, nullptr); }
  // One unfolded header line without its line end.
  int32_t HeaderLine(std::string_view line) { return FireText(kEventHeaderLine, line); }
  int32_t DataEnd() { return Fire(kEventDataEnd, nullptr); }
  int32_t Close() { return Fire(kEventClose, nullptr); }
  // Ends the transaction (RSET, a message taken or refused): sender, size, the counts of
  // accepted and bad recipients, and the header lines added since MAIL FROM go; the lines
  // added before it stay for the next transaction.
  void EndTransaction();

  // Any event; line may be null.
  int32_t Fire(uint32_t event, const char* line);

  // The reply for a refusal: the text the handler left (cleaned, with fallback_code in front
  // when it has no 4xx/5xx code), else fallback.
  std::string RefusalReply(std::string_view fallback_code, std::string_view fallback) const;
  // The header lines added to the current message, without line ends.
  std::vector<std::string> HeaderLines() const { return context_->HeaderLines(); }

 private:
  int32_t FireText(uint32_t event, std::string_view text);
  int32_t FireCommand(uint32_t event, std::string_view line);

  const EventHandlers& handlers_;
  SessionRegistry& registry_;
  const std::string client_ip_;
  std::shared_ptr<SessionContext> context_;
  State state_;
  std::string line_;  // the Line of the event being fired
  EventRecord record_{};
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_HOST_SESSION_H_
