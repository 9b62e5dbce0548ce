#include "milter/milter_session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

#include "support/text.h"

namespace vorlyn::milter {
namespace {

// Distinct field names counted per message. Real mail has a few dozen; a message built to have
// more costs the count no more memory.
constexpr size_t kMaxHeaderNames = 1000;
// Longer names are counted by their first kMaxNameKey characters and a mark, so that a name
// of any length costs the count no more than that.
constexpr size_t kMaxNameKey = 256;

// The key a field name is counted under: lower case, cut at kMaxNameKey.
void LowerInto(std::string_view name, std::string* out) {
  const bool cut = name.size() > kMaxNameKey;
  out->assign(cut ? name.substr(0, kMaxNameKey) : name);
  support::LowerAsciiInPlace(*out);
  if (cut) out->push_back('\x01');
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

}  // namespace

MilterSession::MilterSession(SessionHost& host, const SessionOptions& options, uint32_t id)
    : host_(host), options_(options), id_(id) {}

MilterSession::~MilterSession() { Close(); }

void MilterSession::Log(char kind, std::string_view text) {
  if (port_) port_->Log(kind, text);
}

int32_t MilterSession::Fire(uint32_t event, const char* line) {
  last_event_ = event;
  port_->TakeEvents();
  const int32_t verdict = port_->Fire(event, line);
  fired_events_ = port_->TakeEvents();
  for (const auto& [kind, text] : fired_events_) {
    if (kind == 'E' && support::ContainsLowerAscii(text, "tagged")) tag_rule_ = text;
  }
  return verdict;
}

std::string MilterSession::PluginRule(int32_t verdict) const {
  return hostkit::RuleOfEvents(fired_events_,
                               "verdict " + std::to_string(verdict) + " at " + StageOf(last_event_));
}

bool MilterSession::Listed(int32_t verdict) const {
  return verdict == kVerdictDropBlacklist || hostkit::EventsListClient(fired_events_);
}

std::string MilterSession::Decide(const char* kind, std::string_view reply, std::string rule,
                                  bool blacklisted, bool observed, int64_t once_per_ms) {
  hostkit::Decision d;
  d.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  d.kind = kind;
  d.observed = observed;
  d.blacklisted = blacklisted;
  d.stage = StageOf(last_event_);
  d.client = client_ip_;
  d.helo = helo_;
  if (port_ && port_->state().in_transaction) d.sender = port_->state().return_path;
  d.recipients = recipients_;
  if (!rcpt_tried_.empty()) d.recipients.push_back(rcpt_tried_);
  d.rule = std::move(rule);
  d.reply = std::string(reply);
  return host_.Decide(std::move(d), once_per_ms);
}

Step MilterSession::Outcome(int32_t verdict, std::string_view fallback, std::string_view xcode) {
  Step step;
  if (verdict >= 0) return step;
  const MilterReply reply =
      ReplyForVerdict(verdict, port_->reply(), port_->reply_size(), fallback, xcode);
  if (const auto observed = options_.observe.Observe(verdict, reply.Line())) {
    const std::string ref = Decide("observe", reply.Line(), PluginRule(verdict), false, true);
    Log('-', ref.empty() ? observed->line : observed->line + " [ref " + ref + "]");
    host_.Count(static_cast<MilterStat>(observed->item));
    return step;
  }
  if (verdict == kVerdictDropBlacklist) host_.Blacklist(client_ip_);
  host_.Count(verdict == kVerdictRefuse ? MilterStat::kRefused : MilterStat::kDropped);
  step.kind = reply.temporary() ? Step::Kind::kTempfail : Step::Kind::kReject;
  step.reply = reply;
  const std::string ref = Decide(verdict == kVerdictRefuse ? "refuse" : "drop", reply.Line(),
                                 PluginRule(verdict), Listed(verdict));
  Log('>', ref.empty() ? reply.Line() : reply.Line() + " [ref " + ref + "]");
  return step;
}

Step MilterSession::Connect(const ConnectFacts& facts) {
  client_ip_ = facts.client_ip;
  port_ = host_.Open(id_, client_ip_, facts.local_port);
  port_->state().exempt = facts.exempt;
  Log('-', "connect from " + client_ip_ + " to port " + std::to_string(facts.local_port));
  host_.Count(MilterStat::kSessions);
  if (!facts.exempt && host_.IsBlacklisted(client_ip_)) {
    host_.Count(MilterStat::kRefusedBlacklist);
    Step step;
    step.kind = Step::Kind::kTempfail;
    step.reply = MilterReply{"421", "4.7.0", "Connection refused, try again later"};
    const std::string ref = Decide("refuse", step.reply.Line(),
                                   "short-term blacklist (vorlyn-milter)", false, false, 60 * 1000);
    Log('>', ref.empty() ? step.reply.Line() : step.reply.Line() + " [ref " + ref + "]");
    return step;
  }
  // Refused at connect, there is no session to close: the close event is fired only for a
  // session whose connect event passed.
  int32_t verdict = Fire(kEventConnect, nullptr);
  Step step = Outcome(verdict, "554 Connection refused", "5.7.1");
  if (step.kind != Step::Kind::kContinue) return step;
  connected_ = true;
  verdict = Fire(kEventSessionStart, nullptr);
  return Outcome(verdict, "554 Connection refused", "5.7.1");
}

Step MilterSession::Helo(std::string_view argument) {
  if (!port_) return Step{};
  ResetTransaction();
  // The mail server does not say which of the two the client sent; EHLO is what nearly every
  // client sends today, and it is the one that asks nothing of the plug-in's rules for old
  // clients.
  port_->state().esmtp = true;
  const std::string line = "EHLO " + std::string(argument) + "\r\n";
  Log('<', line.substr(0, line.size() - 2));
  helo_ = std::string(argument.substr(0, hostkit::DecisionLog::kMaxField));
  const int32_t verdict = Fire(kEventHelo, line.c_str());
  return Outcome(verdict, "550 Greeting refused", "5.7.1");
}

Step MilterSession::MailFrom(const std::vector<std::string>& args, std::string_view auth_user,
                             std::string_view auth_type) {
  if (!port_) return Step{};
  ResetTransaction();
  SessionPort::State& state = port_->state();
  if (!auth_user.empty() && !state.authenticated) {
    state.authenticated = true;
    const std::string line =
        "AUTH " + std::string(auth_type.empty() ? "PLAIN" : auth_type) + "\r\n";
    Log('-', "authenticated as " + std::string(auth_user));
    const int32_t verdict = Fire(kEventAuth, line.c_str());
    if (verdict != 0) {
      Step step = Outcome(verdict, "554 Authentication refused", "5.7.1");
      if (step.kind != Step::Kind::kContinue) return step;
    }
  }
  std::string line = "MAIL FROM:" + (args.empty() ? std::string("<>") : args[0]);
  for (size_t i = 1; i < args.size(); ++i) line += " " + args[i];
  Log('<', line);
  line += "\r\n";
  state.in_transaction = true;
  state.return_path = args.empty() ? "<>" : args[0];
  const int32_t verdict = Fire(kEventMailFrom, line.c_str());
  Step step = Outcome(verdict, "550 Sender refused", "5.7.1");
  if (step.kind != Step::Kind::kContinue) ResetTransaction();
  return step;
}

Step MilterSession::RcptTo(const RecipientFacts& recipient) {
  if (!port_) return Step{};
  const std::string line = "<" + std::string(BareAddress(recipient.address)) + ">";
  Log('<', "RCPT TO:" + line + (recipient.refused_by_server ? " (refused by the mail server)" : ""));
  // What the mail server refused for another reason than an unknown user (relaying, policy,
  // a temporary failure) is not the plug-in's business.
  if (recipient.refused_by_server && recipient.cls != RecipientClass::kNoSuchUser) return Step{};
  const LocalMailboxes::CurrentRecipient current(line, recipient.cls);
  rcpt_tried_ = line;
  const int32_t verdict = Fire(kEventRcptTo, line.c_str());
  if (verdict == 0) ++port_->state().recipients;
  Step step = Outcome(verdict, "550 Recipient refused", "5.1.1");
  rcpt_tried_.clear();
  if (step.kind == Step::Kind::kContinue &&
      recipients_.size() < hostkit::DecisionLog::kMaxRecipients) {
    recipients_.push_back(line);
  }
  return step;
}

Step MilterSession::Data() {
  if (!port_) return Step{};
  const int32_t verdict = Fire(kEventData, nullptr);
  return Outcome(verdict, "554 Transaction refused", "5.7.1");
}

void MilterSession::Header(std::string_view name, std::string_view value) {
  if (!port_) return;
  LowerInto(name, &name_key_);
  if (auto it = header_counts_.find(name_key_); it != header_counts_.end()) {
    ++it->second;
  } else if (header_counts_.size() < kMaxHeaderNames) {
    header_counts_.emplace(name_key_, 1);
  } else {
    header_names_lost_ = true;
  }
  // Past the cap the plug-in gets no more header events, and the message is refused at its
  // end: fields it never saw must not pass unexamined.
  if (++header_fields_ > hostkit::HostSession::kMaxHeaderFields || header_verdict_ != 0) return;
  // The mail server gives the value as it arrived: a folded field keeps its line ends.
  std::string field;
  field.reserve(name.size() + 2 + value.size());
  field.append(name).append(": ");
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  while (i < value.size()) {
    const size_t end = value.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      field.append(value.substr(i));
      break;
    }
    field.append(value.substr(i, end - i));
    i = end + 1;
  }
  const int32_t verdict = Fire(kEventHeaderLine, field.c_str());
  if (verdict == 0) return;
  header_verdict_ = verdict;
  header_step_ = Outcome(verdict, "554 Message refused", "5.7.1");
  if (header_step_.kind == Step::Kind::kContinue) header_verdict_ = 0;
}

Step MilterSession::EndOfMessage(int32_t size, std::vector<HeaderEdit>* edits) {
  edits->clear();
  Step step;
  if (!port_) return step;
  if (header_verdict_ != 0) {
    step = header_step_;
  } else if (header_fields_ > hostkit::HostSession::kMaxHeaderFields) {
    step.kind = Step::Kind::kReject;
    step.reply = MilterReply{"552", "5.3.4", "Too many header fields"};
    Log('-', std::to_string(header_fields_) + " header fields, " +
                 std::to_string(hostkit::HostSession::kMaxHeaderFields) +
                 " handed to the handlers");
    const std::string ref = Decide("refuse", step.reply.Line(), "too many header fields");
    Log('>', ref.empty() ? step.reply.Line() : step.reply.Line() + " [ref " + ref + "]");
    host_.Count(MilterStat::kRefused);
    host_.Count(MilterStat::kRefusedHeaderFields);
  } else {
    port_->state().message_size = size;
    const int32_t verdict = Fire(kEventDataEnd, nullptr);
    step = Outcome(verdict, "554 Message refused", "5.7.1");
  }
  if (step.kind == Step::Kind::kContinue) {
    const std::vector<std::string> lines = port_->HeaderLines();
    for (const std::string& line : lines) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) continue;
      std::string name = line.substr(0, colon);
      size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      std::string value = line.substr(start);
      // A line of that name that the message came with is replaced, so that no client can
      // put a tag header of its own beside the plug-in's; further ones are removed.
      LowerInto(name, &name_key_);
      const auto found = header_counts_.find(name_key_);
      if (found == header_counts_.end() && header_names_lost_) {
        // The message came with more field names than were counted, and this one may be among
        // them: a field of its own could stand beside the tag, so the message goes no further.
        edits->clear();
        step.kind = Step::Kind::kReject;
        step.reply = MilterReply{"552", "5.6.0", "Too many different header fields"};
        const std::string ref =
            Decide("refuse", step.reply.Line(), "too many different header fields");
        Log('>', ref.empty() ? step.reply.Line() : step.reply.Line() + " [ref " + ref + "]");
        host_.Count(MilterStat::kRefused);
        ResetTransaction();
        return step;
      }
      const int count = found == header_counts_.end() ? 0 : found->second;
      if (count == 0) {
        edits->push_back(HeaderEdit{name, std::move(value), 0});
        continue;
      }
      for (int index = count; index >= 2; --index) edits->push_back(HeaderEdit{name, std::nullopt, index});
      edits->push_back(HeaderEdit{name, std::move(value), 1});
    }
    host_.Count(MilterStat::kMessagesAccepted);
    if (!tag_rule_.empty()) Decide("tag", "(accepted and tagged)", tag_rule_);
  }
  ResetTransaction();
  return step;
}

void MilterSession::Abort() { ResetTransaction(); }

void MilterSession::Close() {
  if (!connected_ || closed_) return;
  closed_ = true;
  const int32_t verdict = Fire(kEventClose, nullptr);
  // The connection is gone; only the blacklisting of -3 is left to carry out.
  if (verdict == kVerdictDropBlacklist) {
    if (const auto observed = options_.observe.Observe(verdict, "(the connection has ended)")) {
      const std::string ref =
          Decide("observe", "(the connection has ended)", PluginRule(verdict), false, true);
      Log('-', ref.empty() ? observed->line : observed->line + " [ref " + ref + "]");
      host_.Count(static_cast<MilterStat>(observed->item));
    } else {
      host_.Blacklist(client_ip_);
      const std::string ref =
          Decide("drop", "(the connection has ended)", PluginRule(verdict), true);
      if (!ref.empty()) Log('-', "blacklisted at close [ref " + ref + "]");
    }
  }
  Log('-', "closed");
}

void MilterSession::ResetTransaction() {
  if (port_) port_->EndTransaction();
  header_fields_ = 0;
  header_verdict_ = 0;
  header_step_ = Step{};
  header_counts_.clear();
  header_names_lost_ = false;
  recipients_.clear();
  tag_rule_.clear();
}

}  // namespace vorlyn::milter
