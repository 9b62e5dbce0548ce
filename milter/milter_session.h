// One SMTP session of the mail server as the plug-in sees it: each milter callback becomes
// the event (or events) the plug-in knows, with the session's record filled, and each verdict
// becomes the step the milter tells the mail server to take. Header lines get no answer on
// the wire: a refusal at a header line is kept and given at the end of the message, when the
// client would see it anyway. Used by one libmilter connection at a time (libmilter calls a
// connection's callbacks one after another); the host it drives locks itself.
#ifndef VORLYN_MILTER_MILTER_SESSION_H_
#define VORLYN_MILTER_MILTER_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/host_interface.h"
#include "hostkit/decision_log.h"
#include "hostkit/observe_mode.h"
#include "milter/local_mailbox.h"
#include "milter/milter_reply.h"
#include "milter/session_host.h"

namespace vorlyn::milter {

struct SessionOptions {
  // Off, or every verdict carried out as "continue", logged and counted.
  hostkit::ObserveMode observe{false, static_cast<int32_t>(MilterStat::kObservedRefuse)};
};

// What the mail server is told to do after a callback.
struct Step {
  enum class Kind { kContinue, kReject, kTempfail };
  Kind kind = Kind::kContinue;
  MilterReply reply;  // for kReject and kTempfail
};

// A change to the message's header at its end: add a line, or replace (value) or delete
// (nullopt) the index-th line of that name that the message came with (1 = the first).
struct HeaderEdit {
  std::string name;
  std::optional<std::string> value;
  int index = 0;  // 0: add
};

struct ConnectFacts {
  std::string client_ip;
  int32_t local_port = 0;
  bool exempt = false;
};

struct RecipientFacts {
  std::string address;  // as the mail server gave it, "<...>"
  RecipientClass cls = RecipientClass::kUnknown;
  bool refused_by_server = false;  // the mail server refused it (reported with RCPT_REJ)
};

class MilterSession {
 public:
  MilterSession(SessionHost& host, const SessionOptions& options, uint32_t id);
  ~MilterSession();
  MilterSession(const MilterSession&) = delete;
  MilterSession& operator=(const MilterSession&) = delete;

  Step Connect(const ConnectFacts& facts);
  // argument: the greeting's argument; the mail server does not say HELO or EHLO.
  Step Helo(std::string_view argument);
  // args: the sender "<...>" then the ESMTP parameters. auth_user and auth_type are the
  // mail server's {auth_authen} and {auth_type}, empty when the client did not authenticate.
  Step MailFrom(const std::vector<std::string>& args, std::string_view auth_user,
                std::string_view auth_type);
  Step RcptTo(const RecipientFacts& recipient);
  Step Data();
  void Header(std::string_view name, std::string_view value);
  // size: the message's size in bytes as the mail server reports it (0 when unknown). On
  // kContinue *edits holds the header changes to make.
  Step EndOfMessage(int32_t size, std::vector<HeaderEdit>* edits);
  // The transaction ended without a message (RSET, a new MAIL, a refusal).
  void Abort();
  // The connection has ended. Fires the close event once, for a session whose connect passed.
  void Close();

  bool connected() const { return connected_; }

 private:
  int32_t Fire(uint32_t event, const char* line);
  // The step for a verdict: continue for 0 (and for any verdict in observe mode, logged and
  // counted); the refusal otherwise. -3 also blacklists the client.
  Step Outcome(int32_t verdict, std::string_view fallback, std::string_view xcode);
  void ResetTransaction();
  void Log(char kind, std::string_view text);
  // Keeps a decision of this session at the last event fired; its reference or empty.
  std::string Decide(const char* kind, std::string_view reply, std::string rule,
                     bool blacklisted = false, bool observed = false, int64_t once_per_ms = 0);
  // What decided at the last Fire(): the plug-in's last event text or note, else the verdict.
  std::string PluginRule(int32_t verdict) const;
  // Whether the verdict, or the plug-in's event at the last Fire(), put the client on a
  // blacklist.
  bool Listed(int32_t verdict) const;

  SessionHost& host_;
  const SessionOptions options_;
  const uint32_t id_;
  std::unique_ptr<SessionPort> port_;  // from Connect on
  std::string client_ip_;
  bool connected_ = false;  // the connect event passed: the close event is owed
  bool closed_ = false;
  // What the decisions show.
  uint32_t last_event_ = 0;
  hostkit::FiredEvents fired_events_;  // of the last Fire()
  std::string helo_;
  std::vector<std::string> recipients_;  // accepted ones, the first kMaxRecipients
  std::string rcpt_tried_;               // while RCPT TO is decided
  std::string tag_rule_;                 // an event of the transaction that tagged the message
  // The message.
  size_t header_fields_ = 0;  // the mail server's header callbacks for the message
  int32_t header_verdict_ = 0;
  Step header_step_;
  // How many fields of each name the message came with, by lower-case name: at most
  // kMaxHeaderNames names, past which header_names_lost_ is set.
  std::unordered_map<std::string, int32_t> header_counts_;
  bool header_names_lost_ = false;
  std::string name_key_;  // reused for each field's lower-case name
};

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_MILTER_SESSION_H_
