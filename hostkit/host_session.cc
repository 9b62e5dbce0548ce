/*
 * Carries one client session's state into the event record, fires events at the registered
 * handlers and takes back the count they may change. Events with a line pass through FireText or
 * FireCommand, which store it before calling Fire. Fire refreshes the changing fields from state_
 * each time, so a change of state is seen from the next event on.
 */
#include "hostkit/host_session.h"

#include <cstring>
#include <utility>

#include "hostkit/reply_text.h"
#include "support/text.h"

namespace vorlyn::hostkit {

HostSession::HostSession(const EventHandlers& handlers, SessionRegistry& registry, uint32_t id,
                         std::string client_ip, int32_t local_port,
                         std::unique_ptr<SessionLog::Sink> log)
    : handlers_(handlers),
      registry_(registry),
      client_ip_(std::move(client_ip)),
      context_(std::make_shared<SessionContext>(id, std::move(log))) {
  registry_.Add(context_);
  record_.SessionHandle = id;
  record_.TransactionId = id;
  record_.Callbacks = SessionRegistry::Callbacks();
  record_.LocalPort = local_port;
  // Points into a const member, so it stays valid as long as the record does.
  record_.ClientIp = client_ip_.c_str();
  record_.StartTime = static_cast<int32_t>(support::DateTimeToUnix(support::NowLocal()));
}

HostSession::~HostSession() { registry_.Remove(record_.SessionHandle); }

int32_t HostSession::MailFrom(std::string_view line, std::string_view return_path) {
  // Set before firing, so the handlers of MAIL FROM already see ReturnPath. A refusal does not
  // undo it; the front end must call EndTransaction.
  state_.in_transaction = true;
  state_.return_path = std::string(return_path);
  return FireCommand(kEventMailFrom, line);
}

void HostSession::EndTransaction() {
  state_.in_transaction = false;
  state_.return_path.clear();
  state_.eight_bit = false;
  state_.message_size = 0;
  state_.recipients = 0;
  state_.bad_recipients = 0;
  context_->EndTransaction();
}

int32_t HostSession::Fire(uint32_t event, const char* line) {
  const State& s = state_;
  // Replaces just these four flags; other bits in HostFlags last from event to event.
  record_.HostFlags = (record_.HostFlags & ~(kHostFlagAuth | kHostFlagEsmtp |
                                             kHostFlagEightBitMime | kHostFlagExempt)) |
                      (s.authenticated ? kHostFlagAuth : 0) | (s.esmtp ? kHostFlagEsmtp : 0) |
                      (s.in_transaction && s.eight_bit ? kHostFlagEightBitMime : 0) |
                      (s.exempt ? kHostFlagExempt : 0);
  record_.MessageSize = s.message_size;
  record_.ReturnPath = s.in_transaction ? s.return_path.c_str() : nullptr;
  record_.RecipientCount = s.recipients;
  record_.BadRecipientCount = s.bad_recipients;
  record_.Line = line;
  // Cleared so that RefusalReply cannot pick up text left at an earlier event.
  std::memset(record_.Reply, 0, sizeof record_.Reply);
  // MAIL FROM opens the transaction: what the handlers added before it stays for the
  // connection.
  if (event == kEventMailFrom) context_->OpenTransaction();
  const int32_t verdict = handlers_.Fire(kModuleSmtpServer, event, &record_);
  // A change a handler makes to RecipientCount is not read back; the next event overwrites it from
  // state_.
  state_.bad_recipients = record_.BadRecipientCount;
  return verdict;
}

int32_t HostSession::FireText(uint32_t event, std::string_view text) {
  // A string_view need not be terminated; the member copy is, and it keeps record_.Line valid
  // after the call.
  line_.assign(text);
  return Fire(event, line_.c_str());
}

int32_t HostSession::FireCommand(uint32_t event, std::string_view line) {
  line_.assign(line);
  line_ += "\r\n";
  return Fire(event, line_.c_str());
}

std::string HostSession::RefusalReply(std::string_view fallback_code,
                                      std::string_view fallback) const {
  // Qualified because the member of the same name hides the free function.
  return hostkit::RefusalReply(record_.Reply, sizeof record_.Reply, fallback_code, fallback);
}

}  // namespace vorlyn::hostkit
