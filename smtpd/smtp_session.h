// One SMTP session from the banner to the close: reads commands from its channel, answers
// them, fills the event record and fires the plug-ins' handlers at each event, acts on their
// verdicts, and delivers accepted messages. Runs on its own thread; the environment it is
// given is shared with the other sessions and locks itself.
#ifndef VORLYN_SMTPD_SMTP_SESSION_H_
#define VORLYN_SMTPD_SMTP_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_interface.h"
#include "hostkit/address_ranges.h"
#include "hostkit/decision_log.h"
#include "hostkit/host_services.h"
#include "hostkit/host_session.h"
#include "hostkit/observe_mode.h"
#include "hostkit/session_context.h"
#include "hostkit/shared_blacklist.h"
#include "hostkit/short_term_blacklist.h"
#include "smtpd/channel.h"
#include "smtpd/enhanced_code.h"

namespace vorlyn::smtpd {

class MessageSpool;
class ClientLimits;
class UsersFile;
struct ServerSettings;

// What all sessions share. Everything here is either read-only after start-up or locks itself.
struct SessionEnvironment {
  const ServerSettings* settings = nullptr;
  hostkit::HostServices* host = nullptr;
  const UsersFile* users = nullptr;
  const hostkit::AddressRanges* exempt = nullptr;
  hostkit::ShortTermBlacklist* blacklist = nullptr;
  hostkit::SharedBlacklist* shared_blacklist = nullptr;  // null: the list is this server's alone
  ClientLimits* limits = nullptr;
  hostkit::SessionLog* session_log = nullptr;
  hostkit::SessionRegistry* registry = nullptr;
  int32_t server_stats = 0;  // the server's own statistics category
  const hostkit::ObserveMode* observe = nullptr;  // null: verdicts are carried out
  hostkit::DecisionLog* decisions = nullptr;  // null: decisions are not kept
};

// The server's own statistics items, by id.
enum ServerStat : int32_t {
  kStatSessions = 1,
  kStatSessionsNow = 2,
  kStatSessionsPeak = 3,
  kStatMessagesAccepted = 4,
  kStatMessagesRefused = 5,
  kStatRecipientsRefused = 6,
  kStatRefusedBlacklist = 7,
  kStatRefusedLimit = 8,
  kStatDeliveryFailures = 9,
  kStatRefusedClientLimit = 10,
  kStatObservedRefuse = 11,  // and the next two: the verdicts observe mode did not carry out
  kStatRefusedHeaderFields = 14,  // messages with more header fields than the handlers see
};

struct ConnectionFacts {
  uint32_t id = 0;          // session handle and transaction id
  std::string client_ip;    // dotted IPv4 (or IPv6 text)
  int32_t local_port = 0;
};

class SmtpSession {
 public:
  SmtpSession(const SessionEnvironment& env, ConnectionFacts facts, Channel& channel);
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  // The whole session; returns when the connection has ended and the close event was fired.
  void Run();

 private:
  enum class Outcome { kGoOn, kEnd };
  struct Recipient {
    std::string address;  // as the client gave it, without brackets
    std::string mailbox;  // the local user's address; "" for the outbound folder
  };

  Outcome Dialogue();
  Outcome Command(const std::string& line);
  Outcome Greeting(const std::string& line, bool extended, std::string_view argument);
  Outcome Mail(const std::string& line, std::string_view argument);
  Outcome Rcpt(std::string_view argument);
  Outcome Data();
  Outcome Auth(std::string_view argument);
  // Fires the AUTH event for an attempt that ended; replies 235, or failure_reply.
  Outcome FinishAuth(const std::string& mechanism, bool success,
                     std::string_view failure_reply = "535 Authentication credentials invalid");

  // Fires the event with the record filled from the session's state; Line is line (or
  // null). Keeps BadRecipientCount as the handlers left it. In observe mode a refusal is
  // logged with the reply it would have had, counted, and answered as 0.
  int32_t Fire(uint32_t event, const char* line);
  // The reply a refusal at this event gives the client.
  std::string RefusalFor(uint32_t event, int32_t verdict) const;
  // Acts on a verdict below 0 at an event: -1 sends the refusal (the handler's reply or the
  // event's own) and goes on; -2 and -3 send the reply (or a 421) and end the session, -3
  // also blacklisting.
  Outcome Refuse(int32_t verdict, uint32_t event);
  void Blacklist();

  bool Reply(std::string_view text);
  // Logs the reply with " [ref XXXX]" after its first line when ref is given; the client gets
  // the reply as it is.
  bool Reply(std::string_view text, std::string_view ref);
  // Keeps a decision of this session (kind "refuse", "drop", "observe" or "tag") and returns
  // its reference; empty when decisions are not kept.
  std::string Decide(const char* kind, uint32_t event, std::string_view reply, std::string rule,
                     bool blacklisted = false, bool observed = false);
  // What decided at the last Fire(): the plug-in's last event text or note, else the verdict.
  std::string PluginRule(uint32_t event, int32_t verdict) const;
  // Whether the verdict, or the plug-in's event at the last Fire(), put the client on a
  // blacklist.
  bool Listed(int32_t verdict) const;
  // An error reply: after the growing pause, counted towards MaxErrors; at the limit a 421
  // follows and the session ends.
  Outcome Error(std::string_view text);
  // A refused recipient: after the growing pause, counted towards MaxRefusedRecipients; at
  // the limit a 421 follows and the session ends. reply: the refusal, already made; rule:
  // what refused it (kept as a decision).
  Outcome RecipientRefused(std::string_view reply, std::string rule);
  // The pause before an error reply, longer with each error of the session (none for the
  // first two), so that probing costs the prober time.
  void ErrorPause();
  // False for a client that the settings exempt from the in-session limits.
  bool Limited() const;
  // Client text for the session log; the AUTH data never gets there.
  void LogClient(std::string_view text);
  void ResetTransaction();
  bool Deliver(MessageSpool& spool, std::string* queue_id);
  std::string TraceHeaders() const;
  void Count(ServerStat stat, int32_t value = 1);

  const SessionEnvironment& env_;
  const ServerSettings& settings_;
  const ConnectionFacts facts_;
  Channel& channel_;
  // The record, the session's context for the callbacks, and the firing of the events.
  hostkit::HostSession events_;
  std::string helo_;           // the greeting's argument; empty until a greeting was accepted
  std::string helo_tried_;     // the greeting's argument while its event is fired
  std::string rcpt_tried_;     // "<address>" while RCPT TO is being decided
  // The plug-in's events and notes logged during the last Fire().
  hostkit::FiredEvents fired_events_;
  std::string tag_rule_;       // an event of the transaction that tagged the message
  bool esmtp_ = false;
  bool authenticated_ = false;
  std::string auth_user_;
  int errors_ = 0;
  int auth_failures_ = 0;
  ReplyTo reply_to_ = ReplyTo::kGreeting;  // what the next reply answers: its enhanced code
  int refused_recipients_ = 0;  // in the whole session
  int penalties_ = 0;           // errors, refused recipients, failed AUTH: what the pause grows by
  // The transaction.
  bool in_transaction_ = false;
  std::string return_path_;    // "<address>"
  int64_t declared_size_ = 0;
  bool eight_bit_ = false;
  std::vector<Recipient> recipients_;
  // RecipientCount: the recipients the handlers let pass, also those the server then refused
  // (an unknown local user, a relay attempt), so that BadRecipientCount reads against it.
  int32_t rcpt_passed_ = 0;
  int32_t bad_recipients_ = 0;
  int32_t message_size_ = 0;
  uint32_t messages_ = 0;
};

}  // namespace vorlyn::smtpd

#endif  // VORLYN_SMTPD_SMTP_SESSION_H_
