#include "smtpd/smtp_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

#include "hostkit/address_ranges.h"
#include "hostkit/host_services.h"
#include "hostkit/reply_text.h"
#include "hostkit/short_term_blacklist.h"
#include "hostkit/smtp_command.h"
#include "smtpd/base64.h"
#include "smtpd/client_limits.h"
#include "smtpd/maildir.h"
#include "smtpd/message_reader.h"
#include "smtpd/message_spool.h"
#include "smtpd/server_settings.h"
#include "smtpd/users_file.h"
#include "support/text.h"

namespace vorlyn::smtpd {
namespace {

// RFC 5321 4.5.3.1.4 and 4.5.3.1.6: command lines and text lines, line end included.
constexpr size_t kMaxCommandLine = 512;
constexpr size_t kMaxTextLine = 1000;
// RFC 4954 4: an AUTH response line may be longer than a command line.
constexpr size_t kMaxAuthLine = 12288;
// Message text kept in memory before it goes to the spool file.
constexpr size_t kSpoolChunk = 16 * 1024;
// Errors a session makes before its error replies are delayed.
constexpr int kFreeErrors = 2;

// A steady clock, so setting the system time neither lengthens nor shortens a blacklist entry or
// an AUTH block.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// RFC 5322 date-time in local time.
std::string MessageDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Fills the caller's tm, where localtime would use a buffer shared by the whole process.
  localtime_r(&now, &tm);
  char text[64];
  // %a and %b follow the process's locale. RFC 5322 wants the English names, which the default "C"
  // locale gives.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &tm);
  return text;
}

// The client's address as an address literal: "[192.0.2.1]", "[IPv6:2001:db8::1]".
std::string AddressLiteral(const std::string& address) {
  if (address.find(':') != std::string::npos) return "[IPv6:" + address + "]";
  return "[" + address + "]";
}

// A greeting argument as it may stand in a Received line: host-name characters only.
std::string HeloForHeader(std::string_view helo) {
  std::string out;
  // "a(b" becomes "a?b". A parenthesis, blank or line end from the client could otherwise alter
  // the parts of the Received line around it.
  for (char c : helo.substr(0, 255)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    out.push_back(ok ? c : '?');
  }
  return out;
}


int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The stage a decision is shown at.
const char* StageOf(uint32_t event) {
  switch (event) {
    case kEventConnect:
    case kEventSessionStart: return "connect";
    case kEventHelo: return "helo";
    case kEventAuth: return "auth";
    case kEventMailFrom: return "mail";
    case kEventRcptTo: return "rcpt";
    case kEventData: return "data";
    case kEventClose: return "close";
    default: return "message";
  }
}

const char* EventLabel(uint32_t event) {
  switch (event) {
    case kEventConnect: return "connect";
    case kEventSessionStart: return "session start";
    case kEventHelo: return "HELO";
    case kEventAuth: return "AUTH";
    case kEventMailFrom: return "MAIL FROM";
    case kEventRcptTo: return "RCPT TO";
    case kEventData: return "DATA";
    case kEventHeaderLine: return "a header line";
    case kEventDataEnd: return "the end of the message";
    case kEventClose: return "close";
    default: return "an event";
  }
}

// A tab passes. The cast matters where char is signed: bytes from 128 up would be negative there
// and count as control characters.
bool HasControl(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u < 32 && c != '\t') || u == 127;
  });
}

}  // namespace

// events_ is built from the member facts_, because the parameter has been moved from by then. env_
// and facts_ must therefore be declared ahead of events_ in the class.
SmtpSession::SmtpSession(const SessionEnvironment& env, ConnectionFacts facts, Channel& channel)
    : env_(env),
      settings_(*env.settings),
      facts_(std::move(facts)),
      channel_(channel),
      events_(env_.host->handlers(), *env_.registry, facts_.id, facts_.client_ip, facts_.local_port,
              env_.session_log->OpenSession(facts_.id)) {}

SmtpSession::~SmtpSession() = default;

void SmtpSession::Count(ServerStat stat, int32_t value) {
  env_.host->stats().Update(env_.server_stats, stat, value);
}

void SmtpSession::Run() {
  events_.context().Log(
      '-', "connect from " + facts_.client_ip + " to port " + std::to_string(facts_.local_port));
  events_.state().exempt = env_.exempt->Contains(facts_.client_ip);

  int32_t verdict = Fire(kEventConnect, nullptr);
  if (verdict != 0) {
    // Refused before the session began: no banner, no close event.
    if (verdict == kVerdictDropBlacklist) Blacklist();
    const std::string reply = "554 " + settings_.host_name + " Connection refused";
    Reply(reply, Decide(verdict == kVerdictRefuse ? "refuse" : "drop", kEventConnect, reply,
                        PluginRule(kEventConnect, verdict), Listed(verdict)));
    channel_.Close();
    events_.context().Log('-', "refused at connect, verdict " + std::to_string(verdict));
    return;
  }
  verdict = Fire(kEventSessionStart, nullptr);
  Outcome outcome = Outcome::kGoOn;
  if (verdict != 0) {
    if (verdict == kVerdictDropBlacklist) Blacklist();
    const std::string reply = "554 " + settings_.host_name + " Connection refused";
    Reply(reply, Decide(verdict == kVerdictRefuse ? "refuse" : "drop", kEventSessionStart, reply,
                        PluginRule(kEventSessionStart, verdict), Listed(verdict)));
    events_.context().Log('-', "refused at session start, verdict " + std::to_string(verdict));
    outcome = Outcome::kEnd;
  }
  if (outcome == Outcome::kGoOn &&
      Reply("220 " + settings_.host_name + " ESMTP vorlyn-smtpd ready")) {
    Dialogue();
  }
  channel_.Close();
  // The connection has ended; the handlers see the session as it was.
  verdict = Fire(kEventClose, nullptr);
  if (verdict == kVerdictDropBlacklist) {
    Blacklist();
    const std::string ref = Decide("drop", kEventClose, "(the connection has ended)",
                                   PluginRule(kEventClose, verdict), true);
    if (!ref.empty()) events_.context().Log('-', "blacklisted at close [ref " + ref + "]");
  }
  events_.context().Log('-', "closed");
}

// The local list comes first, then the shared one if sharing is on, both with the same time: a
// BlacklistTTL of 1800 seconds becomes 1800000 ms.
void SmtpSession::Blacklist() {
  const uint64_t ttl_ms = static_cast<uint64_t>(settings_.blacklist_ttl) * 1000;
  env_.blacklist->Add(facts_.client_ip, NowMs(), ttl_ms);
  if (env_.shared_blacklist != nullptr) env_.shared_blacklist->Share(facts_.client_ip, ttl_ms);
  env_.host->log().Info("vorlyn-smtpd: " + facts_.client_ip +
                        " put on the short-term blacklist for " +
                        std::to_string(settings_.blacklist_ttl) + " seconds");
}

std::string SmtpSession::PluginRule(uint32_t event, int32_t verdict) const {
  return hostkit::RuleOfEvents(fired_events_, "verdict " + std::to_string(verdict) + " at " + EventLabel(event));
}

bool SmtpSession::Listed(int32_t verdict) const {
  return verdict == kVerdictDropBlacklist || hostkit::EventsListClient(fired_events_);
}

std::string SmtpSession::Decide(const char* kind, uint32_t event, std::string_view reply,
                                std::string rule, bool blacklisted, bool observed) {
  if (env_.decisions == nullptr) return {};
  hostkit::Decision d;
  d.time_ms = WallMs();
  d.kind = kind;
  d.observed = observed;
  d.blacklisted = blacklisted;
  d.stage = StageOf(event);
  d.client = facts_.client_ip;
  d.helo = helo_tried_.empty() ? helo_ : helo_tried_;
  d.sender = return_path_;
  for (const Recipient& r : recipients_) d.recipients.push_back("<" + r.address + ">");
  if (!rcpt_tried_.empty()) d.recipients.push_back(rcpt_tried_);
  d.rule = std::move(rule);
  d.reply = std::string(reply);
  return env_.decisions->Record(std::move(d));
}

bool SmtpSession::Reply(std::string_view reply) { return Reply(reply, {}); }

bool SmtpSession::Reply(std::string_view reply, std::string_view ref) {
  const std::string text = WithEnhancedCode(reply, reply_to_);
  // A multi-line reply is logged line by line and sent in one write.
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find("\r\n", start), text.size());
    std::string logged(std::string_view(text).substr(start, end - start));
    if (start == 0 && !ref.empty()) logged += " [ref " + std::string(ref) + "]";
    events_.context().Log('>', logged);
    start = end + 2;
  }
  std::string line(text);
  line += "\r\n";
  return channel_.Write(line, std::chrono::seconds(settings_.command_timeout));
}

void SmtpSession::LogClient(std::string_view text) { events_.context().Log('<', text); }

// True while the error delay and the refused-recipient limit apply. It is worked out anew at each
// call, so a login takes effect at once. MaxErrors and MaxAuthFailures hold whatever it says.
bool SmtpSession::Limited() const {
  if (settings_.limits_skip_authenticated && authenticated_) return false;
  if (settings_.limits_skip_exempt && events_.state().exempt) return false;
  return true;
}

// Bad commands, refused recipients and failed logins share penalties_, which rises even while the
// delay is off. With ErrorDelay 1000 and MaxErrorDelay 10000 the third penalty waits 1 second, the
// fourth 2, and from the twelfth on the wait stays at 10.
void SmtpSession::ErrorPause() {
  ++penalties_;
  if (!Limited() || settings_.error_delay <= 0 || penalties_ <= kFreeErrors) return;
  const int64_t ms =
      std::min(settings_.max_error_delay, settings_.error_delay * (penalties_ - kFreeErrors));
  if (ms > 0) channel_.Pause(std::chrono::milliseconds(ms));
}

// The pause comes before the reply, so the client waits for its answer. With MaxErrors 10 the
// tenth error still gets its own reply, followed by 421 and the end. RSET or a new transaction
// does not reset errors_.
SmtpSession::Outcome SmtpSession::Error(std::string_view text) {
  ErrorPause();
  Reply(text);
  if (++errors_ >= settings_.max_errors) {
    Reply("421 " + settings_.host_name + " Too many errors, closing connection");
    return Outcome::kEnd;
  }
  return Outcome::kGoOn;
}

SmtpSession::Outcome SmtpSession::RecipientRefused(std::string_view reply, std::string rule) {
  Count(kStatRecipientsRefused);
  ErrorPause();
  Reply(reply, Decide("refuse", kEventRcptTo, WithEnhancedCode(reply, reply_to_), std::move(rule)));
  ++refused_recipients_;
  if (settings_.max_refused_recipients > 0 && Limited() &&
      refused_recipients_ >= settings_.max_refused_recipients) {
    Reply("421 " + settings_.host_name + " Too many refused recipients, closing connection");
    return Outcome::kEnd;
  }
  return Outcome::kGoOn;
}

int32_t SmtpSession::Fire(uint32_t event, const char* line) {
  hostkit::HostSession::State& state = events_.state();
  state.authenticated = authenticated_;
  state.esmtp = esmtp_;
  state.eight_bit = eight_bit_;
  state.in_transaction = in_transaction_;
  if (state.return_path != return_path_) state.return_path = return_path_;
  state.message_size = message_size_;
  state.recipients = rcpt_passed_;
  state.bad_recipients = bad_recipients_;
  events_.context().TakeEvents();
  const int32_t verdict = events_.Fire(event, line);
  fired_events_ = events_.context().TakeEvents();
  for (const auto& [kind, text] : fired_events_) {
    if (kind == 'E' && support::ContainsLowerAscii(text, "tagged")) tag_rule_ = text;
  }
  bad_recipients_ = state.bad_recipients;
  if (verdict >= 0 || env_.observe == nullptr || !env_.observe->enabled()) return verdict;
  // At close only the blacklisting of -3 is left to carry out.
  if (event == kEventClose && verdict != kVerdictDropBlacklist) return verdict;
  const std::string would_reply = RefusalFor(event, verdict);
  const auto observed = env_.observe->Observe(verdict, would_reply);
  const std::string ref = Decide("observe", event, would_reply, PluginRule(event, verdict),
                                 false, true);
  events_.context().Log('-', ref.empty() ? observed->line : observed->line + " [ref " + ref + "]");
  Count(static_cast<ServerStat>(observed->item));
  return 0;
}

// Builds the text without sending it, because observe mode needs it as well as Refuse. The close
// text can reach only the observe log, since no reply follows that event.
std::string SmtpSession::RefusalFor(uint32_t event, int32_t verdict) const {
  switch (event) {
    case kEventConnect:
    case kEventSessionStart:
      return "554 " + settings_.host_name + " Connection refused";
    case kEventClose:
      return "(the connection has ended)";
    default:
      break;
  }
  // A verdict other than a plain refusal ends the connection, hence 421 whatever the event.
  if (verdict != kVerdictRefuse) {
    return events_.RefusalReply("421", "421 " + settings_.host_name + " Closing connection");
  }
  switch (event) {
    case kEventHelo:
      return events_.RefusalReply("550", "550 Greeting refused");
    case kEventMailFrom:
      return events_.RefusalReply("550", "550 Sender refused");
    case kEventRcptTo:
      return events_.RefusalReply("550", "550 Recipient refused");
    case kEventData:
      return events_.RefusalReply("554", "554 Transaction refused");
    case kEventAuth:
      return events_.RefusalReply("535", "535 Authentication refused");
    default:
      // Header lines and the end of the data come here.
      return events_.RefusalReply("554", "554 Message refused");
  }
}

SmtpSession::Outcome SmtpSession::Refuse(int32_t verdict, uint32_t event) {
  const std::string reply = RefusalFor(event, verdict);
  Reply(reply, Decide(verdict == kVerdictRefuse ? "refuse" : "drop", event,
                      WithEnhancedCode(reply, reply_to_), PluginRule(event, verdict),
                      Listed(verdict)));
  if (verdict == kVerdictRefuse) return Outcome::kGoOn;
  if (verdict == kVerdictDropBlacklist) Blacklist();
  events_.context().Log('-', "dropped by verdict " + std::to_string(verdict));
  return Outcome::kEnd;
}

void SmtpSession::ResetTransaction() {
  in_transaction_ = false;
  return_path_.clear();
  declared_size_ = 0;
  eight_bit_ = false;
  recipients_.clear();
  rcpt_passed_ = 0;
  bad_recipients_ = 0;
  message_size_ = 0;
  tag_rule_.clear();
  // The header lines added since MAIL FROM go with the transaction.
  events_.context().EndTransaction();
}

// Each way out gives kEnd. Line faults are answered here through Error and never reach Command, so
// the parser sees only complete lines without control characters other than tabs.
SmtpSession::Outcome SmtpSession::Dialogue() {
  const auto timeout = std::chrono::seconds(settings_.command_timeout);
  std::string line;
  while (true) {
    const Channel::Read read = channel_.ReadLine(kMaxCommandLine, timeout, &line);
    // Reset for each line, so that the reply to a line that is not parsed, or to a timeout, is not
    // tied to the command before it.
    reply_to_ = ReplyTo::kOther;
    if (read == Channel::Read::kClosed) {
      events_.context().Log('-', "the client closed the connection");
      return Outcome::kEnd;
    }
    if (read == Channel::Read::kTimeout) {
      Reply("421 " + settings_.host_name + " Timeout, closing connection");
      return Outcome::kEnd;
    }
    Outcome outcome;
    if (read == Channel::Read::kTooLong) {
      // Logs a note in place of the text, which did not fit the limit.
      LogClient("(a line longer than 512 characters)");
      outcome = Error("500 Line too long");
    } else if (read == Channel::Read::kBareLineFeed) {
      LogClient(line);
      outcome = Error("500 Line must end with CR LF");
    } else if (HasControl(line) || line.find('\0') != std::string::npos) {
      LogClient(line);
      outcome = Error("500 Syntax error, control character in command");
    } else {
      outcome = Command(line);
    }
    if (outcome == Outcome::kEnd) return Outcome::kEnd;
  }
}

// Checks the order of commands before handing them on: MAIL needs a greeting, RCPT and DATA an
// open transaction, AUTH an EHLO and no open transaction. A command out of order goes through
// Error and so counts towards MaxErrors.
SmtpSession::Outcome SmtpSession::Command(const std::string& line) {
  const hostkit::Command command = hostkit::ParseCommand(line);
  reply_to_ = ReplyToVerb(command.verb);
  if (command.verb == hostkit::Verb::kAuth) {
    // The initial response can hold the password, so the log stops at the blank after the
    // mechanism. For "AUTH PLAIN abc" the search starts at 5, past the blank after AUTH, finds 10,
    // and "AUTH PLAIN ****" is logged.
    LogClient(line.substr(0, std::min(line.find(' ', 5), line.size())) + " ****");
  } else {
    LogClient(line);
  }
  auto error = [this](std::string_view text) { return Error(text); };
  switch (command.verb) {
    case hostkit::Verb::kHelo:
    case hostkit::Verb::kEhlo:
      return Greeting(line, command.verb == hostkit::Verb::kEhlo, command.argument);
    case hostkit::Verb::kMail:
      if (helo_.empty()) return error("503 Send HELO or EHLO first");
      if (in_transaction_) return error("503 Nested MAIL command");
      return Mail(line, command.argument);
    case hostkit::Verb::kRcpt:
      if (!in_transaction_) return error("503 Need MAIL command first");
      return Rcpt(command.argument);
    case hostkit::Verb::kData:
      if (!command.argument.empty()) return error("501 DATA takes no argument");
      if (!in_transaction_) return error("503 Need MAIL command first");
      if (recipients_.empty()) return error("554 No valid recipients");
      return Data();
    case hostkit::Verb::kRset:
      ResetTransaction();
      Reply("250 OK");
      return Outcome::kGoOn;
    case hostkit::Verb::kNoop:
      Reply("250 OK");
      return Outcome::kGoOn;
    case hostkit::Verb::kQuit:
      Reply("221 " + settings_.host_name + " Closing connection");
      return Outcome::kEnd;
    case hostkit::Verb::kVrfy:
      Reply("252 Cannot VRFY user, but will accept message and attempt delivery");
      return Outcome::kGoOn;
    case hostkit::Verb::kHelp:
      Reply("214 Commands: EHLO HELO MAIL RCPT DATA RSET NOOP QUIT VRFY AUTH");
      return Outcome::kGoOn;
    case hostkit::Verb::kAuth:
      if (!esmtp_) return error("503 Send EHLO first");
      if (authenticated_) return error("503 Already authenticated");
      if (in_transaction_) return error("503 AUTH not allowed during a mail transaction");
      return Auth(command.argument);
    case hostkit::Verb::kExpn:
    case hostkit::Verb::kStartTls:
      return error("502 Command not implemented");
    case hostkit::Verb::kUnknown:
      break;
  }
  return error("500 Command not recognized");
}

SmtpSession::Outcome SmtpSession::Greeting(const std::string& line, bool extended,
                                           std::string_view argument) {
  ResetTransaction();
  const std::string event_line = line + "\r\n";
  helo_tried_ = std::string(argument);
  const int32_t verdict = Fire(kEventHelo, event_line.c_str());
  if (verdict != 0) {
    helo_.clear();
    esmtp_ = false;
    const Outcome outcome = Refuse(verdict, kEventHelo);
    helo_tried_.clear();
    return outcome;
  }
  helo_tried_.clear();
  if (argument.empty() || argument.find(' ') != std::string_view::npos) {
    Reply(extended ? "501 Syntax: EHLO hostname" : "501 Syntax: HELO hostname");
    return Outcome::kGoOn;
  }
  helo_ = std::string(argument);
  esmtp_ = extended;
  const std::string hello = "250" + std::string(extended ? "-" : " ") + settings_.host_name +
                            " Hello " + AddressLiteral(facts_.client_ip);
  if (!extended) {
    Reply(hello);
    return Outcome::kGoOn;
  }
  Reply(hello + "\r\n250-PIPELINING\r\n250-SIZE " + std::to_string(settings_.max_message_size) +
        "\r\n250-8BITMIME\r\n250-ENHANCEDSTATUSCODES\r\n250 AUTH PLAIN LOGIN");
  return Outcome::kGoOn;
}

SmtpSession::Outcome SmtpSession::Mail(const std::string& line, std::string_view argument) {
  hostkit::MailFrom mail = hostkit::ParseMailFrom(argument);
  if (!mail.ok) return Error(mail.error);
  if (mail.size > settings_.max_message_size) {
    Reply("552 Message size exceeds fixed maximum message size");
    return Outcome::kGoOn;
  }
  in_transaction_ = true;
  return_path_ = "<" + mail.address + ">";
  declared_size_ = std::max<int64_t>(mail.size, 0);
  eight_bit_ = mail.eight_bit;
  const std::string event_line = line + "\r\n";
  const int32_t verdict = Fire(kEventMailFrom, event_line.c_str());
  if (verdict != 0) {
    // Decided first: the decision shows the sender.
    const Outcome outcome = Refuse(verdict, kEventMailFrom);
    ResetTransaction();
    return outcome;
  }
  Reply("250 OK");
  return Outcome::kGoOn;
}

SmtpSession::Outcome SmtpSession::Rcpt(std::string_view argument) {
  hostkit::RcptTo rcpt = hostkit::ParseRcptTo(argument);
  if (!rcpt.ok) return Error(rcpt.error);
  if (recipients_.size() >= static_cast<size_t>(settings_.max_recipients)) {
    Reply("452 Too many recipients");
    return Outcome::kGoOn;
  }
  // One reading of the address answers everything below: the plug-in's lookups of the same
  // text go through the same parse.
  const hostkit::LocalAddresses& addresses = env_.host->addresses();
  std::string mailbox;
  const int32_t local = addresses.Lookup("<" + rcpt.address + ">", &mailbox);
  // The relay decision comes before the handlers, so that a recipient refused anyway costs
  // no verification callout to a primary server.
  if (local == 0 && !authenticated_ && !events_.state().exempt) {
    rcpt_tried_ = "<" + rcpt.address + ">";
    const Outcome outcome = RecipientRefused("554 Relay access denied", "relay access denied");
    rcpt_tried_.clear();
    return outcome;
  }
  const std::string line = "<" + rcpt.address + ">";
  rcpt_tried_ = line;
  const int32_t verdict = Fire(kEventRcptTo, line.c_str());
  Outcome outcome = Outcome::kGoOn;
  bool decided = true;
  if (verdict == kVerdictRefuse) {
    outcome = RecipientRefused(RefusalFor(kEventRcptTo, verdict), PluginRule(kEventRcptTo, verdict));
  } else if (verdict != 0) {
    Count(kStatRecipientsRefused);
    outcome = Refuse(verdict, kEventRcptTo);
  } else if (local == -1) {
    ++rcpt_passed_;
    outcome = RecipientRefused("550 No such user here", "unknown local mailbox");
  } else {
    decided = false;
  }
  rcpt_tried_.clear();
  if (decided) return outcome;
  ++rcpt_passed_;
  recipients_.push_back(Recipient{rcpt.address, local == 1 ? mailbox : std::string()});
  Reply("250 OK");
  return Outcome::kGoOn;
}

SmtpSession::Outcome SmtpSession::Data() {
  message_size_ = static_cast<int32_t>(std::min<int64_t>(declared_size_, INT32_MAX));
  int32_t verdict = Fire(kEventData, nullptr);
  if (verdict != 0) {
    Count(kStatMessagesRefused);
    return Refuse(verdict, kEventData);
  }
  // The message goes to a spool file while it arrives; a session's memory does not grow with
  // its size.
  MessageSpool spool;
  std::string spool_error;
  if (!spool.Open(settings_.mail_folder, &spool_error)) {
    env_.host->log().Failure("vorlyn-smtpd: " + spool_error);
    events_.context().Log('-', spool_error);
    Count(kStatDeliveryFailures);
    ResetTransaction();
    Reply("451 Local error in processing, message not accepted");
    return Outcome::kGoOn;
  }
  if (!Reply("354 End data with <CR><LF>.<CR><LF>")) return Outcome::kEnd;

  MessageReader reader(static_cast<size_t>(settings_.max_message_size));
  std::string chunk;
  const auto timeout = std::chrono::seconds(settings_.data_timeout);
  std::string line;
  size_t header_fields = 0;
  int32_t header_verdict = 0;
  std::string header_reply;
  std::string header_rule;
  while (true) {
    const Channel::Read read = channel_.ReadLine(kMaxTextLine, timeout, &line);
    if (read == Channel::Read::kClosed) {
      events_.context().Log('-', "the client closed the connection during DATA; nothing delivered");
      return Outcome::kEnd;
    }
    if (read == Channel::Read::kTimeout) {
      Reply("421 " + settings_.host_name + " Timeout during DATA, closing connection");
      return Outcome::kEnd;
    }
    const LineBuffer::Status status = read == Channel::Read::kLine ? LineBuffer::Status::kLine
                                      : read == Channel::Read::kBareLineFeed
                                          ? LineBuffer::Status::kBareLineFeed
                                          : LineBuffer::Status::kTooLong;
    const bool end = reader.Take(status, line);
    if (reader.message().size() >= kSpoolChunk) {
      reader.TakeText(&chunk);
      spool.Append(chunk);
    }
    while (reader.HasField()) {
      const std::string field = reader.TakeField();
      if (++header_fields > hostkit::HostSession::kMaxHeaderFields || header_verdict != 0) {
        continue;
      }
      header_verdict = Fire(kEventHeaderLine, field.c_str());
      if (header_verdict == kVerdictRefuse) {
        header_reply = RefusalFor(kEventHeaderLine, header_verdict);
        header_rule = PluginRule(kEventHeaderLine, header_verdict);
      } else if (header_verdict != 0) {
        Count(kStatMessagesRefused);
        const Outcome outcome = Refuse(header_verdict, kEventHeaderLine);
        ResetTransaction();
        return outcome;
      }
    }
    if (end) break;
  }
  message_size_ = static_cast<int32_t>(std::min<size_t>(reader.size(), INT32_MAX));
  reader.TakeText(&chunk);
  spool.Append(chunk);
  chunk.clear();
  chunk.shrink_to_fit();

  // rule: what refused the message (kept as a decision); empty for a message taken or a
  // local failure.
  auto finish = [this](std::string_view reply, bool refused, std::string rule = {}) {
    if (refused) Count(kStatMessagesRefused);
    std::string ref;
    if (!rule.empty()) {
      ref = Decide("refuse", kEventDataEnd, WithEnhancedCode(reply, reply_to_), std::move(rule));
    } else if (!refused && !tag_rule_.empty() && reply.substr(0, 3) == "250") {
      ref = Decide("tag", kEventDataEnd, WithEnhancedCode(reply, reply_to_), tag_rule_);
    }
    ResetTransaction();
    Reply(reply, ref);
    return Outcome::kGoOn;
  };
  switch (reader.fault()) {
    case MessageReader::Fault::kNone:
      break;
    case MessageReader::Fault::kTooBig:
      return finish("552 Message size exceeds fixed maximum message size", true,
                    "message too big");
    case MessageReader::Fault::kLineTooLong:
      return finish("554 Message refused: a line is longer than 1000 characters", true,
                    "message line too long");
    case MessageReader::Fault::kBareLineEnd:
      return finish("554 Message refused: bare CR or LF in the message", true,
                    "bare CR or LF in the message");
    case MessageReader::Fault::kNul:
      return finish("554 Message refused: NUL character in the message", true,
                    "NUL in the message");
  }
  if (header_verdict == kVerdictRefuse) return finish(header_reply, true, header_rule);
  if (header_fields > hostkit::HostSession::kMaxHeaderFields) {
    // The handlers saw only the first fields: what came after them went unexamined.
    Count(kStatRefusedHeaderFields);
    events_.context().Log('-', std::to_string(header_fields) + " header fields, " +
                                   std::to_string(hostkit::HostSession::kMaxHeaderFields) +
                                   " handed to the handlers");
    return finish("552 5.3.4 Too many header fields", true, "too many header fields");
  }

  verdict = Fire(kEventDataEnd, nullptr);
  if (verdict == kVerdictRefuse) {
    return finish(RefusalFor(kEventDataEnd, verdict), true, PluginRule(kEventDataEnd, verdict));
  }
  if (verdict != 0) {
    Count(kStatMessagesRefused);
    const Outcome outcome = Refuse(verdict, kEventDataEnd);
    ResetTransaction();
    return outcome;
  }
  std::string queue_id;
  if (!Deliver(spool, &queue_id)) {
    Count(kStatDeliveryFailures);
    return finish("451 Local error in processing, message not accepted", false);
  }
  Count(kStatMessagesAccepted);
  return finish("250 OK: queued as " + queue_id, false);
}

// Lines end in LF alone here, unlike in replies, and the continued lines of Received start with a
// tab. An empty sender gives "Return-Path: <>".
std::string SmtpSession::TraceHeaders() const {
  const char* protocol = authenticated_ ? "ESMTPA" : esmtp_ ? "ESMTP" : "SMTP";
  std::string received = "Received: from " + HeloForHeader(helo_) + " (" +
                         AddressLiteral(facts_.client_ip) + ")\n\tby " + settings_.host_name +
                         " (vorlyn-smtpd) with " + protocol +
                         " id " + std::to_string(facts_.id) + "." + std::to_string(messages_);
  // Named only when there is one recipient, so that no reader of a copy learns of the others.
  if (recipients_.size() == 1) received += "\n\tfor <" + recipients_.front().address + ">";
  received += "; " + MessageDate() + "\n";
  return "Return-Path: " + return_path_ + "\n" + received;
}

bool SmtpSession::Deliver(MessageSpool& spool, std::string* queue_id) {
  // Raised before TraceHeaders reads it, so the id in the Received line and the queue id agree:
  // 12.1 for the first message of session 12. A failed delivery uses up its number.
  ++messages_;
  *queue_id = std::to_string(facts_.id) + "." + std::to_string(messages_);
  std::string head = TraceHeaders();
  for (const std::string& line : events_.context().HeaderLines()) head += line + "\n";

  // Every copy, local and outbound, goes in one all-or-nothing delivery: a failure leaves no
  // copy anywhere, so the client's retry after 451 never makes a duplicate.
  std::vector<MaildirCopy> copies;
  std::set<std::string> seen;
  std::string outbound_head;
  for (const Recipient& r : recipients_) {
    // Outbound recipients share one copy, which carries their addresses in X-Envelope-To lines,
    // one each, above the other headers.
    if (r.mailbox.empty()) {
      outbound_head += "X-Envelope-To: <" + r.address + ">\n";
      continue;
    }
    // Two addresses that lead to the same mailbox give one copy.
    if (!seen.insert(r.mailbox).second) continue;
    const size_t at = r.mailbox.find('@');
    copies.push_back({settings_.mail_folder + "/" + r.mailbox.substr(at + 1) + "/" +
                          r.mailbox.substr(0, at),
                      head});
  }
  if (!outbound_head.empty()) {
    copies.push_back({settings_.mail_folder + "/outbound", outbound_head + head});
  }
  std::string error;
  // Finish comes first, and if it fails DeliverToMaildirs is not called, so error describes the
  // step that failed.
  const bool ok = spool.Finish(&error) &&
                  DeliverToMaildirs(copies, spool.fd(), spool.size(), &error);
  if (!ok) {
    env_.host->log().Failure("vorlyn-smtpd: delivery of " + *queue_id + " failed: " + error);
    events_.context().Log('-', "delivery failed: " + error);
    return false;
  }
  events_.context().Log('-', "message " + *queue_id + " delivered, " +
                                 std::to_string(message_size_) + " bytes, " +
                                 std::to_string(recipients_.size()) + " recipient(s)");
  return true;
}

// Collects a user name and a password by PLAIN or LOGIN and leaves the outcome to FinishAuth. A
// response that is cancelled, malformed or undecodable goes there too and so counts as a failed
// attempt; a lost connection or a timeout ends the session directly.
SmtpSession::Outcome SmtpSession::Auth(std::string_view argument) {
  const size_t blank = argument.find(' ');
  std::string mechanism(argument.substr(0, blank));
  // Mechanism names are compared without regard to case. Only ASCII letters are changed, whatever
  // the locale.
  for (char& c : mechanism) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string initial(blank == std::string_view::npos ? std::string_view()
                                                      : argument.substr(blank + 1));
  if (mechanism != "PLAIN" && mechanism != "LOGIN") {
    Reply("504 Unrecognized authentication type");
    return Outcome::kGoOn;
  }
  // The limit per client address is checked before a challenge goes out, so a blocked client gets
  // no password tested. A login does not matter here, since Command turns away a session already
  // authenticated.
  const bool counted = !(settings_.limits_skip_exempt && events_.state().exempt);
  if (counted && env_.limits->AuthRefused(facts_.client_ip, NowMs())) {
    events_.context().Log('-', "AUTH refused: too many failed attempts from this address");
    return Error("454 Too many failed AUTH attempts from your address, try again later");
  }
  const auto timeout = std::chrono::seconds(settings_.command_timeout);
  // One client response. kGoOn with *failure empty: a response in *out; kGoOn with *failure
  // set: the exchange failed with that reply (RFC 4954 4: 500 for a line too long, 501 for
  // one that is not well-formed); kEnd: the connection is gone or timed out.
  std::string failure;
  auto response = [&](std::string_view challenge, std::string* out) {
    if (!Reply(challenge)) return Outcome::kEnd;
    const Channel::Read read = channel_.ReadLine(kMaxAuthLine, timeout, out);
    // Logged without its text, which may be the password.
    events_.context().Log('<', "****");
    switch (read) {
      case Channel::Read::kLine:
        return Outcome::kGoOn;
      case Channel::Read::kTooLong:
        failure = "500 Authentication exchange line is too long";
        return Outcome::kGoOn;
      case Channel::Read::kBareLineFeed:
        failure = "501 Authentication response must end with CR LF";
        return Outcome::kGoOn;
      case Channel::Read::kTimeout:
        Reply("421 " + settings_.host_name + " Timeout, closing connection");
        return Outcome::kEnd;
      case Channel::Read::kClosed:
        break;
    }
    return Outcome::kEnd;
  };
  auto wipe = [](std::string& s) { std::fill(s.begin(), s.end(), '\0'); };
  constexpr std::string_view kUndecodable = "501 Cannot decode the authentication response";
  std::string user;
  std::string password;
  bool decoded = false;
  if (mechanism == "PLAIN") {
    std::string encoded = initial;
    // The client is asked only if the AUTH line brought no response of its own; the challenge for
    // PLAIN is empty.
    if (encoded.empty() && response("334 ", &encoded) == Outcome::kEnd) return Outcome::kEnd;
    if (!failure.empty()) return FinishAuth(mechanism, false, failure);
    // In RFC 4954 a lone * cancels the exchange.
    if (encoded == "*") return FinishAuth(mechanism, false, "501 Authentication cancelled");
    if (auto plain = Base64Decode(encoded)) {
      // authorization identity NUL authentication identity NUL password
      const size_t first = plain->find('\0');
      // For NUL "ann" NUL "pw", first is 0 and second is 4, which gives the user "ann" and the
      // password "pw". Without a second NUL decoded stays false, and the attempt fails like one
      // with a wrong password.
      const size_t second = first == std::string::npos ? first : plain->find('\0', first + 1);
      if (second != std::string::npos) {
        const std::string authz = plain->substr(0, first);
        user = plain->substr(first + 1, second - first - 1);
        password = plain->substr(second + 1);
        // Acting for another user is not offered, so the authorization identity must be empty or
        // the same name.
        decoded = authz.empty() || authz == user;
      }
      wipe(*plain);
    } else {
      failure = kUndecodable;
    }
    wipe(encoded);
  } else {
    std::string encoded_user = initial;
    if (encoded_user.empty() && response("334 VXNlcm5hbWU6", &encoded_user) == Outcome::kEnd) {
      return Outcome::kEnd;
    }
    if (!failure.empty()) return FinishAuth(mechanism, false, failure);
    if (encoded_user == "*") return FinishAuth(mechanism, false, "501 Authentication cancelled");
    std::string encoded_password;
    // The password is asked for in its own step, even if the user name came with the AUTH line.
    if (response("334 UGFzc3dvcmQ6", &encoded_password) == Outcome::kEnd) return Outcome::kEnd;
    if (!failure.empty()) return FinishAuth(mechanism, false, failure);
    if (encoded_password == "*") {
      return FinishAuth(mechanism, false, "501 Authentication cancelled");
    }
    // Decoding waits until both responses are in, so a bad user name is reported only after the
    // password step.
    auto u = Base64Decode(encoded_user);
    auto p = Base64Decode(encoded_password);
    if (u && p) {
      user = *u;
      password = *p;
      decoded = true;
      wipe(*p);
    } else {
      failure = kUndecodable;
    }
    wipe(encoded_password);
  }
  if (!failure.empty()) return FinishAuth(mechanism, false, failure);
  // The conditions stop early: an empty user name fails without a look at the users file.
  const bool success = decoded && !user.empty() && env_.users->Authenticate(user, password);
  wipe(password);
  if (success) auth_user_ = user;
  return FinishAuth(mechanism, success);
}

// Runs for failures as well as successes. authenticated_ is set before the event so that the
// handlers see the outcome, while the line they get names only the mechanism and holds no
// credentials. A verdict against a correct login takes it back, and no failed attempt is counted
// for it.
SmtpSession::Outcome SmtpSession::FinishAuth(const std::string& mechanism, bool success,
                                             std::string_view failure_reply) {
  authenticated_ = success;
  const std::string line = "AUTH " + mechanism + "\r\n";
  const int32_t verdict = Fire(kEventAuth, line.c_str());
  if (verdict != 0) {
    authenticated_ = false;
    auth_user_.clear();
    return Refuse(verdict, kEventAuth);
  }
  if (success) {
    events_.context().Log('-', "authenticated as " + auth_user_);
    Reply("235 Authentication successful");
    return Outcome::kGoOn;
  }
  events_.context().Log('-', "authentication failed");
  // Two counts are kept: this one is by client address across its sessions and passes over exempt
  // clients if so set, while auth_failures_ below belongs to this session and applies to exempt
  // clients too.
  if (!(settings_.limits_skip_exempt && events_.state().exempt)) {
    env_.limits->AuthFailed(facts_.client_ip, NowMs());
  }
  ErrorPause();
  Reply(failure_reply);
  // With MaxAuthFailures 3 the third failure gets its own reply and then 421.
  if (++auth_failures_ >= settings_.max_auth_failures) {
    Reply("421 " + settings_.host_name + " Too many failed AUTH attempts, closing connection");
    return Outcome::kEnd;
  }
  return Outcome::kGoOn;
}

}  // namespace vorlyn::smtpd
