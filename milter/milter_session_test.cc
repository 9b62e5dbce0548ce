/*
 * Runs MilterSession through scripted SMTP conversations and checks the steps, replies, header
 * edits, events and decisions that come out. An event fired by the session passes through the fake
 * host's Port into a real hostkit::HostSession, which calls back into the fake; there the record
 * is copied to seen and the scripted answer goes back the same way. A test fills answers, add_on,
 * events_on or blacklisted before making the calls that should meet them, then calls the session
 * in SMTP order. The fake's lists and counts belong to the host, not to a session, so they add up
 * over successive sessions unless a test clears them.
 */
#include "milter/milter_session.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hostkit/event_handlers.h"
#include "hostkit/session_context.h"

namespace vorlyn::milter {
namespace {

// A host that records each event with the record's fields as the handler saw them, answers
// with scripted verdicts and reply texts, and keeps added header lines, the blacklist and
// the counts. Its sessions fill a record from their state as the real host does.
class FakeHost : public SessionHost {
 public:
  // A copy taken while the handler runs. The strings are owned because the record's pointers
  // belong to the session and its fields change as the transaction goes on.
  struct Seen {
    uint32_t event;
    std::string line;
    uint32_t flags;
    std::string client_ip;
    int32_t port;
    std::string return_path;
    int32_t rcpt_count;
    int32_t bad_count;
    int32_t size;
    // 99 stays in place for events other than RCPT TO, so a missing lookup can't be mistaken for
    // the answers the tests expect, 1 and -1.
    int32_t lookup = 99;  // what the local-mailbox lookup of the line's address answered
  };
  // The verdict as the handler returns it: 0 continues, -1 refuses, -2 drops, -3 drops and
  // blacklists. An empty reply leaves the wording to the session.
  struct Answer {
    int32_t verdict;
    std::string reply;
  };

  // The real session of the host library, with this host's handler registered for every
  // event.
  class Port : public SessionPort {
   public:
    // The port borrows the host's handlers and registry by reference, so the host must outlive it.
    // The log sink is handed over to the session but also refers back to the host.
    Port(FakeHost& host, uint32_t id, const std::string& ip, int32_t port)
        : session_(host.handlers_, host.registry_, id, ip, port, std::make_unique<Sink>(host)) {}
    State& state() override { return session_.state(); }
    int32_t Fire(uint32_t event, const char* line) override { return session_.Fire(event, line); }
    const char* reply() const override { return session_.record().Reply; }
    // The capacity of the reply buffer, not the length of the text in it.
    size_t reply_size() const override { return sizeof session_.record().Reply; }
    std::vector<std::string> HeaderLines() override { return session_.HeaderLines(); }
    void EndTransaction() override { session_.EndTransaction(); }
    void Log(char kind, std::string_view text) override { session_.context().Log(kind, text); }
    std::vector<std::pair<char, std::string>> TakeEvents() override {
      return session_.context().TakeEvents();
    }

   private:
    struct Sink : hostkit::SessionLog::Sink {
      explicit Sink(FakeHost& h) : host(h) {}
      void Write(char kind, std::string_view text) override {
        // The form the tests search for: the kind, a space, then the text, as in "> 550 5.1.1
        // ...".
        host.log.push_back(std::string(1, kind) + " " + std::string(text));
      }
      FakeHost& host;
    };
    hostkit::HostSession session_;
  };

  FakeHost() {
    // One handler serves the events numbered 1 to 15. An event outside that range would not reach
    // seen, and no answer could be scripted for it.
    for (uint32_t event = 1; event <= 15; ++event) {
      handlers_.Register(kModuleSmtpServer, static_cast<int32_t>(event), &Handler, this);
    }
  }
  std::unique_ptr<SessionPort> Open(uint32_t id, const std::string& ip, int32_t port) override {
    return std::make_unique<Port>(*this, id, ip, port);
  }
  // Static because the registration takes a plain function pointer; the host comes back through
  // data, the this pointer given to Register.
  static int32_t VORLYN_CDECL Handler(int32_t, uint32_t event, EventRecord* r, void* data) {
    return static_cast<FakeHost*>(data)->Handle(event, r);
  }
  // Takes the snapshot first, then changes the record, adds headers, logs and answers. A test
  // therefore sees the fields as they were when the event arrived, without this handler's own
  // effects.
  int32_t Handle(uint32_t event, EventRecord* r) {
    // Null pointers in the record become empty strings, since building a std::string from a null
    // pointer is undefined behaviour.
    Seen s{event, r->Line ? r->Line : "", r->HostFlags, r->ClientIp ? r->ClientIp : "",
           r->LocalPort, r->ReturnPath ? r->ReturnPath : "", r->RecipientCount,
           r->BadRecipientCount, r->MessageSize};
    if (event == kEventRcptTo) {
      // Asked while the event is being handled, as the answer depends on the recipient the session
      // is judging at that moment.
      s.lookup = mailboxes.Lookup(s.line, nullptr);
      // Raised after s was filled, so the new count first shows in the record of the next event.
      if (s.lookup == -1) ++r->BadRecipientCount;  // as the plug-in counts a bad recipient
    }
    seen.push_back(s);
    // The context is found by the handle in the record, so headers and event text go to the
    // session that fired, even when several are open on this host.
    if (auto context = registry_.Find(r->SessionHandle)) {
      for (const std::string& h : add_on[event]) context->AddHeader(h);
      // As the plug-in's LogEvent callback writes.
      if (events_on.count(event)) context->Log('E', events_on[event]);
    }
    auto it = answers.find(event);
    // An event without a script continues, and the reply buffer is left as it was.
    if (it == answers.end()) return 0;
    // Cuts a longer text to the buffer and still ends it with a null.
    std::snprintf(r->Reply, sizeof r->Reply, "%s", it->second.reply.c_str());
    return it->second.verdict;
  }
  void LogInfo(std::string_view) override {}
  void Blacklist(std::string_view ip) override { blacklisted.push_back(std::string(ip)); }
  bool IsBlacklisted(std::string_view ip) override {
    // Entries have no expiry, so a client blacklisted by one session is refused at connect by
    // later sessions on this host.
    for (const auto& b : blacklisted) {
      if (b == ip) return true;
    }
    return false;
  }
  void Count(MilterStat stat) override { ++counts[stat]; }
  std::string Decide(hostkit::Decision d, int64_t once_per_ms) override {
    // A positive interval takes the path that merges repeats; zero records the decision
    // unconditionally. The reconnect loop in the decisions test depends on this difference.
    return once_per_ms > 0 ? decisions.RecordOncePer(std::move(d), once_per_ms)
                           : decisions.Record(std::move(d));
  }

  // Event numbers in firing order, over the sessions of this host since seen was last cleared.
  std::vector<uint32_t> Events() const {
    std::vector<uint32_t> out;
    for (const Seen& s : seen) out.push_back(s.event);
    return out;
  }

  LocalMailboxes mailboxes;
  std::map<uint32_t, Answer> answers;
  std::map<uint32_t, std::vector<std::string>> add_on;
  std::vector<Seen> seen;
  std::vector<std::string> log;
  std::vector<std::string> blacklisted;
  std::map<MilterStat, int> counts;
  std::map<uint32_t, std::string> events_on;  // the event text logged at an event
  hostkit::DecisionLog decisions{100};

 private:
  hostkit::EventHandlers handlers_;
  hostkit::SessionRegistry registry_;
};

class MilterSessionTest : public ::testing::Test {
 protected:
  MilterSession& Open(SessionOptions options = {}) {
    // The new session is built before the assignment destroys the old one, so a reference from an
    // earlier Open() dangles after this line. Tests that open a session in a loop must take the
    // new reference.
    session_ = std::make_unique<MilterSession>(host_, options, 7);
    return *session_;
  }
  // A session from connect to DATA with one local recipient.
  MilterSession& OpenToData() {
    MilterSession& s = Open();
    s.Connect({"192.0.2.9", 25, false});
    s.Helo("h.example");
    s.MailFrom({"<x@example.org>"}, "", "");
    s.RcptTo({"<y@example.org>", RecipientClass::kLocal});
    s.Data();
    return s;
  }
  // Declared before session_ so that it is destroyed after it; the session keeps a reference to
  // the host.
  FakeHost host_;
  std::unique_ptr<MilterSession> session_;
};

TEST_F(MilterSessionTest, CleanMessageFiresEveryEventWithItsRecordFields) {
  host_.mailboxes.AddDomain("demo.example");
  // Added at RCPT TO, long before the end of the message: the line has to be held by the session
  // and come out as an edit from EndOfMessage.
  host_.add_on[kEventRcptTo] = {"X-Identical: From and Rcpt identical"};
  MilterSession& s = Open();
  EXPECT_EQ(s.Connect({"192.0.2.7", 25, false}).kind, Step::Kind::kContinue);
  EXPECT_EQ(s.Helo("client.example").kind, Step::Kind::kContinue);
  EXPECT_EQ(s.MailFrom({"<a@demo.example>", "SIZE=100", "BODY=8BITMIME"}, "", "").kind,
            Step::Kind::kContinue);
  EXPECT_EQ(s.RcptTo({"<a@demo.example>", RecipientClass::kLocal, false}).kind,
            Step::Kind::kContinue);
  EXPECT_EQ(s.Data().kind, Step::Kind::kContinue);
  s.Header("Subject", " folded\r\n\tsubject");
  std::vector<HeaderEdit> edits;
  EXPECT_EQ(s.EndOfMessage(1234, &edits).kind, Step::Kind::kContinue);
  s.Close();
  s.Close();  // the close event only once

  const std::vector<uint32_t> want = {kEventConnect, kEventSessionStart, kEventHelo,
                                      kEventMailFrom, kEventRcptTo,      kEventData,
                                      kEventHeaderLine, kEventDataEnd,   kEventClose};
  EXPECT_EQ(host_.Events(), want);
  const auto& seen = host_.seen;
  EXPECT_EQ(seen[0].client_ip, "192.0.2.7");
  EXPECT_EQ(seen[0].port, 25);
  // The callback carries the argument alone; the session builds the full command line, always as
  // EHLO here, and sets the ESMTP flag to match.
  EXPECT_EQ(seen[2].line, "EHLO client.example\r\n");
  EXPECT_TRUE(seen[2].flags & kHostFlagEsmtp);
  // The sender and its parameters are joined with single spaces behind "MAIL FROM:".
  EXPECT_EQ(seen[3].line, "MAIL FROM:<a@demo.example> SIZE=100 BODY=8BITMIME\r\n");
  EXPECT_EQ(seen[3].return_path, "<a@demo.example>");
  EXPECT_EQ(seen[4].line, "<a@demo.example>");
  // A recipient is not yet counted during its own event, hence 0 here and 1 at DATA.
  EXPECT_EQ(seen[4].rcpt_count, 0);
  EXPECT_EQ(seen[5].rcpt_count, 1);
  // Unfolding drops the CR LF and keeps the tab; the value's leading space isn't doubled after the
  // colon. Unlike the command lines, a header line reaches the handler without CR LF at its end.
  EXPECT_EQ(seen[6].line, "Subject: folded\tsubject");
  EXPECT_EQ(seen[7].size, 1234);
  EXPECT_EQ(seen[8].return_path, "");  // the transaction ended with the message
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].name, "X-Identical");
  EXPECT_EQ(*edits[0].value, "From and Rcpt identical");
  EXPECT_EQ(edits[0].index, 0);
}

// Checks how verdict and handler text combine. A -1 keeps the handler's code and gains an enhanced
// code if the text has none: "553 Sender address invalid" becomes "553 5.7.1 Sender address
// invalid". A -2 or -3 forces 421, so "554 Go away" becomes "421 4.7.1 Go away" and the step is a
// temporary failure.
TEST_F(MilterSessionTest, VerdictsBecomeRepliesAndMinusThreeBlacklists) {
  struct Case {
    const char* name;
    uint32_t event;
    int32_t verdict;
    const char* reply;
    Step::Kind want_kind;
    const char* want_line;
    bool want_blacklisted;
  };
  const Case cases[] = {
      {"refuse keeps the handler's code", kEventMailFrom, -1, "553 Sender address invalid",
       Step::Kind::kReject, "553 5.7.1 Sender address invalid", false},
      {"a 4xx refusal is a temporary failure", kEventRcptTo, -1, "450 4.2.0 Try later",
       Step::Kind::kTempfail, "450 4.2.0 Try later", false},
      {"refusal without text gets the stage's", kEventRcptTo, -1, "", Step::Kind::kReject,
       "550 5.1.1 Recipient refused", false},
      {"drop is 421 whatever the handler's code", kEventHelo, -2, "554 Go away",
       Step::Kind::kTempfail, "421 4.7.1 Go away", false},
      {"drop and blacklist", kEventHelo, -3, "551 Rejected due to fraudulent greeting",
       Step::Kind::kTempfail, "421 4.7.1 Rejected due to fraudulent greeting", true},
      {"percent signs are doubled for the library", kEventData, -1, "554 100% spam",
       Step::Kind::kReject, "554 5.7.1 100% spam", false},
  };
  for (const Case& c : cases) {
    // A fresh host for each case keeps a blacklisting or a scripted answer from reaching the next
    // one. It is declared before the session, which refers to it.
    FakeHost host;
    host.answers[c.event] = {c.verdict, c.reply};
    MilterSession s(host, SessionOptions{}, 7);
    s.Connect({"192.0.2.9", 25, false});
    Step step = s.Helo("h.example");
    if (c.event != kEventHelo) step = s.MailFrom({"<x@example.org>"}, "", "");
    // Walks the conversation as far as the scripted event, so step ends up as that event's result.
    // The comparisons rely on the event numbers rising from HELO through MAIL and RCPT to DATA.
    if (c.event > kEventMailFrom) step = s.RcptTo({"<y@example.org>", RecipientClass::kLocal});
    if (c.event > kEventRcptTo) step = s.Data();
    EXPECT_EQ(step.kind, c.want_kind) << c.name;
    EXPECT_EQ(step.reply.Line(), c.want_line) << c.name;
    EXPECT_EQ(!host.blacklisted.empty(), c.want_blacklisted) << c.name;
    if (std::string(c.reply).find('%') != std::string::npos) {
      // The stored text has the percent sign doubled, while Line() above shows it single, as the
      // client would read it.
      EXPECT_EQ(step.reply.text, "100%% spam") << c.name;
    }
  }
}

TEST_F(MilterSessionTest, RefusalsAreKeptAsDecisionsWithTheirRuleAndReference) {
  host_.answers[kEventRcptTo] = {-1, "550 No such mailbox here"};
  // This text becomes the rule of the RCPT decision. DATA has none scripted, so its rule falls
  // back to "verdict -3 at data".
  host_.events_on[kEventRcptTo] = "No such mailbox - RCPT rejected";
  host_.answers[kEventData] = {-3, "421 go away"};
  MilterSession& s = Open();
  s.Connect({"192.0.2.9", 25, false});
  s.Helo("h.example");
  s.MailFrom({"<x@example.org>"}, "", "");
  s.RcptTo({"<nobody@example.org>", RecipientClass::kNoSuchUser});
  s.Data();
  const auto all = host_.decisions.All();
  ASSERT_EQ(all.size(), 2u);
  struct Want {
    const char* kind;
    const char* stage;
    const char* rule;
    bool blacklisted;
    std::vector<std::string> recipients;
  } want[] = {
      {"refuse", "rcpt", "No such mailbox - RCPT rejected", false, {"<nobody@example.org>"}},
      {"drop", "data", "verdict -3 at data", true, {}},
  };
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(all[i].kind, want[i].kind) << i;
    EXPECT_EQ(all[i].stage, want[i].stage) << i;
    EXPECT_EQ(all[i].rule, want[i].rule) << i;
    EXPECT_EQ(all[i].blacklisted, want[i].blacklisted) << i;
    EXPECT_EQ(all[i].recipients, want[i].recipients) << i;
    EXPECT_EQ(all[i].client, "192.0.2.9");
    EXPECT_EQ(all[i].helo, "h.example");
    EXPECT_EQ(all[i].sender, "<x@example.org>");
  }
  EXPECT_EQ(all[0].reply, "550 5.1.1 No such mailbox here");
  // The log line carries the reference of the stored decision, which ties the two together.
  const std::string logged = "> 550 5.1.1 No such mailbox here [ref " + all[0].ref + "]";
  EXPECT_NE(std::find(host_.log.begin(), host_.log.end(), logged), host_.log.end()) << logged;

  // A listed client's reconnects: one decision however many.
  for (int i = 0; i < 5; ++i) {
    // The -3 at DATA put this address on the host's blacklist, so these connects are refused
    // before an event fires. Five refusals add one decision, taking the total from two to three.
    MilterSession again(host_, SessionOptions{}, 8 + i);
    EXPECT_EQ(again.Connect({"192.0.2.9", 25, false}).reply.code, "421");
  }
  const auto after = host_.decisions.All();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after.back().rule, "short-term blacklist (vorlyn-milter)");
}

TEST_F(MilterSessionTest, BlacklistedClientIsRefusedAtConnectWithoutEventsOrClose) {
  host_.blacklisted = {"192.0.2.9"};
  MilterSession& s = Open();
  const Step step = s.Connect({"192.0.2.9", 25, false});
  EXPECT_EQ(step.kind, Step::Kind::kTempfail);
  EXPECT_EQ(step.reply.code, "421");
  s.Close();
  EXPECT_TRUE(host_.seen.empty());
  EXPECT_EQ(host_.counts[MilterStat::kRefusedBlacklist], 1);
}

// A refusal at connect stops the session before the session-start event too, so the connect event
// stands alone.
TEST_F(MilterSessionTest, RefusedAtConnectOwesNoCloseEvent) {
  host_.answers[kEventConnect] = {-2, ""};
  MilterSession& s = Open();
  EXPECT_EQ(s.Connect({"192.0.2.9", 25, false}).reply.code, "421");
  s.Close();
  EXPECT_EQ(host_.Events(), std::vector<uint32_t>{kEventConnect});
}

TEST_F(MilterSessionTest, ExemptClientCarriesTheFlagAndSkipsTheBlacklist) {
  host_.blacklisted = {"10.1.2.3"};
  MilterSession& s = Open();
  EXPECT_EQ(s.Connect({"10.1.2.3", 25, true}).kind, Step::Kind::kContinue);
  EXPECT_TRUE(host_.seen.at(0).flags & kHostFlagExempt);
}

TEST_F(MilterSessionTest, AuthenticatedSenderFiresAuthOnceBeforeMailFrom) {
  MilterSession& s = Open();
  s.Connect({"192.0.2.9", 587, false});
  s.Helo("h.example");
  s.MailFrom({"<u@demo.example>"}, "u@demo.example", "PLAIN");
  // Abort ends the transaction but not the authentication: the second MAIL fires no further AUTH
  // event.
  s.Abort();
  s.MailFrom({"<u@demo.example>"}, "u@demo.example", "PLAIN");
  const std::vector<uint32_t> want = {kEventConnect, kEventSessionStart, kEventHelo,
                                      kEventAuth, kEventMailFrom, kEventMailFrom};
  EXPECT_EQ(host_.Events(), want);
  EXPECT_EQ(host_.seen[3].line, "AUTH PLAIN\r\n");
  EXPECT_TRUE(host_.seen[3].flags & kHostFlagAuth);
  EXPECT_TRUE(host_.seen[4].flags & kHostFlagAuth);
}

TEST_F(MilterSessionTest, RecipientsTheServerRefusedReachThePluginOnlyAsUnknownUsers) {
  host_.mailboxes.AddDomain("demo.example");
  MilterSession& s = Open();
  s.Connect({"192.0.2.9", 25, false});
  s.Helo("h.example");
  s.MailFrom({"<x@example.org>"}, "", "");
  // Refused by the server but still shown to the plug-in, since an unknown local user is something
  // it judges. The relay refusal below fires no event, which is why the next recipient is at
  // seen[5].
  s.RcptTo({"<nobody@demo.example>", RecipientClass::kNoSuchUser, true});
  s.RcptTo({"<x@elsewhere.example>", RecipientClass::kNotLocal, true});  // relay refused
  s.RcptTo({"<demo@demo.example>", RecipientClass::kLocal, false});
  // A lookup outside the recipient being judged answers from the local-domain list.
  s.RcptTo({"<Other@Demo.Example>", RecipientClass::kUnknown, false});
  s.Data();
  ASSERT_EQ(host_.seen.size(), 8u);
  EXPECT_EQ(host_.seen[4].line, "<nobody@demo.example>");
  EXPECT_EQ(host_.seen[4].lookup, -1);
  EXPECT_EQ(host_.seen[5].line, "<demo@demo.example>");
  EXPECT_EQ(host_.seen[5].lookup, 1);
  EXPECT_EQ(host_.seen[5].bad_count, 1);  // the count the plug-in keeps stays with the transaction
  EXPECT_EQ(host_.seen[6].lookup, 1);
  EXPECT_EQ(host_.seen[7].event, kEventData);
  // The fake answered 0 for the unknown user, so it counts with the two accepted recipients; the
  // relay refusal does not.
  EXPECT_EQ(host_.seen[7].rcpt_count, 3);
}

TEST_F(MilterSessionTest, HeaderRefusalIsGivenAtEndOfMessageAndStopsHeaderEvents) {
  host_.answers[kEventHeaderLine] = {-1, "554 Spam subject"};
  MilterSession& s = OpenToData();
  s.Header("Subject", "buy");
  s.Header("From", "x@example.org");
  std::vector<HeaderEdit> edits;
  const Step step = s.EndOfMessage(10, &edits);
  EXPECT_EQ(step.kind, Step::Kind::kReject);
  EXPECT_EQ(step.reply.Line(), "554 5.7.1 Spam subject");
  EXPECT_TRUE(edits.empty());
  // One header event, no end-of-data event: the refusal stands for the message.
  int headers = 0, ends = 0;
  for (uint32_t e : host_.Events()) headers += e == kEventHeaderLine, ends += e == kEventDataEnd;
  EXPECT_EQ(headers, 1);
  EXPECT_EQ(ends, 0);
}

// Copies are matched without regard to case, so "X-SMTP-Check" and "x-smtp-check" count as two of
// one name. The second is deleted first, which leaves index 1 valid for the replacement. X-Charset
// came with no copy, so it is added with index 0.
TEST_F(MilterSessionTest, ClientCopiesOfAnAddedHeaderAreReplacedAndRemoved) {
  host_.add_on[kEventDataEnd] = {"X-SMTP-Check: H", "X-Charset: x"};
  MilterSession& s = OpenToData();
  s.Header("X-SMTP-Check", "forged one");
  s.Header("Subject", "s");
  s.Header("x-smtp-check", "forged two");
  std::vector<HeaderEdit> edits;
  s.EndOfMessage(10, &edits);
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[0].index, 2);
  EXPECT_FALSE(edits[0].value.has_value());
  EXPECT_EQ(edits[1].index, 1);
  EXPECT_EQ(*edits[1].value, "H");
  EXPECT_EQ(edits[2].name, "X-Charset");
  EXPECT_EQ(edits[2].index, 0);
}

// Goes on past verdicts that would otherwise end the session at HELO, so one conversation covers
// refuse, drop and blacklist. The two -3 verdicts, at HELO and at close, make the blacklist count
// 2.
TEST_F(MilterSessionTest, ObserveModeContinuesLogsAndCountsEveryKind) {
  host_.answers[kEventHelo] = {-3, "551 Rejected due to fraudulent greeting"};
  host_.answers[kEventMailFrom] = {-1, "553 bad sender"};
  host_.answers[kEventData] = {-2, "421 bye"};
  host_.answers[kEventClose] = {-3, ""};
  host_.add_on[kEventRcptTo] = {"X-Identical: yes"};
  MilterSession& s = Open(
      SessionOptions{hostkit::ObserveMode(true, static_cast<int32_t>(MilterStat::kObservedRefuse))});
  s.Connect({"192.0.2.9", 25, false});
  EXPECT_EQ(s.Helo("[11.22.33.44]").kind, Step::Kind::kContinue);
  EXPECT_EQ(s.MailFrom({"<x@example.org>"}, "", "").kind, Step::Kind::kContinue);
  s.RcptTo({"<y@example.org>", RecipientClass::kLocal});
  EXPECT_EQ(s.Data().kind, Step::Kind::kContinue);
  std::vector<HeaderEdit> edits;
  EXPECT_EQ(s.EndOfMessage(10, &edits).kind, Step::Kind::kContinue);
  EXPECT_EQ(edits.size(), 1u);  // tag headers are still added
  s.Close();                    // -3 at close: nothing blacklisted either
  EXPECT_TRUE(host_.blacklisted.empty());
  EXPECT_EQ(host_.counts[MilterStat::kObservedBlacklist], 2);
  EXPECT_EQ(host_.counts[MilterStat::kObservedRefuse], 1);
  EXPECT_EQ(host_.counts[MilterStat::kObservedDrop], 1);
  bool logged = false;
  for (const auto& line : host_.log) {
    // The log must name both the verdict and the reply the client would have had.
    logged |= line.find("verdict -3") != std::string::npos &&
              line.find("421 4.7.1 Rejected due to fraudulent greeting") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// Once the names outgrow the counted ones, the session can't tell whether an uncounted tag name
// was already in the message, so it refuses rather than add a second copy beside a forged one. A
// tag name counted before the limit still has a known count, and the message passes.
TEST_F(MilterSessionTest, FieldNamesPastTheCountedOnesRefuseAMessageThatGetsATag) {
  struct Case {
    const char* what;
    bool forged_first;   // the client's own X-SMTP-Check comes before the many names
    // 1500 exceeds the number of names counted but stays within the cap on header fields, which
    // would give a different refusal.
    int distinct_names;  // further distinct names the message brings
    Step::Kind want;
    size_t edits;
  } cases[] = {
      {"few names", false, 10, Step::Kind::kContinue, 1},
      {"names past the count, tag name unseen", false, 1500, Step::Kind::kReject, 0},
      {"names past the count, forged tag counted first", true, 1500, Step::Kind::kContinue, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.add_on[kEventDataEnd] = {"X-SMTP-Check: H"};
    MilterSession& s = OpenToData();
    if (c.forged_first) s.Header("X-SMTP-Check", "forged");
    for (int i = 0; i < c.distinct_names; ++i) s.Header("X-Name-" + std::to_string(i), "x");
    std::vector<HeaderEdit> edits;
    const Step step = s.EndOfMessage(10, &edits);
    EXPECT_EQ(step.kind, c.want);
    // Must stop the test on a mismatch, because edits[0] is read below.
    ASSERT_EQ(edits.size(), c.edits);
    if (c.want == Step::Kind::kReject) {
      EXPECT_EQ(step.reply.Line(), "552 5.6.0 Too many different header fields");
      EXPECT_EQ(host_.counts[MilterStat::kRefused], 1);
    } else {
      // A forged field is replaced in place (index 1); none at all means the tag is added.
      EXPECT_EQ(edits[0].index, c.forged_first ? 1 : 0);
    }
    // The host is shared by the cases, and the refusal count is expected to be exactly 1.
    host_.counts.clear();
  }
}

TEST_F(MilterSessionTest, LongFieldNamesAreCountedWithoutMixingWithShortOnes) {
  host_.add_on[kEventDataEnd] = {"X-SMTP-Check: H"};
  MilterSession& s = OpenToData();
  // Names longer than the counted key: two of them share their first 256 characters.
  const std::string long_name(300, 'x');
  s.Header(long_name + "a", "1");
  s.Header(long_name + "b", "2");
  s.Header("X-SMTP-Check", "forged");
  std::vector<HeaderEdit> edits;
  EXPECT_EQ(s.EndOfMessage(10, &edits).kind, Step::Kind::kContinue);
  ASSERT_EQ(edits.size(), 1u);
  // Index 1 shows that the long names added nothing to the tag's own count.
  EXPECT_EQ(edits[0].index, 1);
}

TEST_F(MilterSessionTest, MoreHeaderFieldsThanThePlugInSeesRefuseTheMessage) {
  // 2,000 junk fields once hid a Subject after them: the plug-in saw the first 2,000 and the
  // message passed.
  constexpr size_t kCap = hostkit::HostSession::kMaxHeaderFields;
  struct Case {
    const char* what;
    size_t fields;  // the Subject included, last
    Step::Kind want;
  } cases[] = {
      {"at the cap", kCap, Step::Kind::kContinue},
      {"one past the cap", kCap + 1, Step::Kind::kReject},
      {"far past the cap", 5 * kCap, Step::Kind::kReject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.seen.clear();
    host_.counts.clear();
    MilterSession& s = OpenToData();
    // Starts at 1 because the Subject is the last of c.fields. At the cap, the Subject is the
    // final field the handler sees; with one more, it is the first field past it. The junk shares
    // one name, so the limit on different names plays no part.
    for (size_t i = 1; i < c.fields; ++i) s.Header("X-Junk", "x");
    s.Header("Subject", "listed");
    std::vector<HeaderEdit> edits;
    const Step step = s.EndOfMessage(10, &edits);
    EXPECT_EQ(step.kind, c.want);
    size_t headers = 0, ends = 0;
    for (uint32_t e : host_.Events()) headers += e == kEventHeaderLine, ends += e == kEventDataEnd;
    // Fields past the cap are counted for the refusal but fire no event, so the number seen is the
    // smaller of the two.
    EXPECT_EQ(headers, std::min(c.fields, kCap)) << "header events stop at the cap";
    if (c.want == Step::Kind::kReject) {
      EXPECT_EQ(step.reply.Line(), "552 5.3.4 Too many header fields");
      EXPECT_EQ(host_.counts[MilterStat::kRefusedHeaderFields], 1);
      // The refusal comes from the session itself, without asking the plug-in at the end of the
      // data.
      EXPECT_EQ(ends, 0u);
      EXPECT_TRUE(edits.empty());
    } else {
      EXPECT_EQ(host_.counts[MilterStat::kRefusedHeaderFields], 0);
      EXPECT_EQ(ends, 1u);
    }
    // The count starts again with the next message of the session.
    s.MailFrom({"<x@example.org>"}, "", "");
    s.RcptTo({"<y@example.org>", RecipientClass::kLocal});
    s.Data();
    s.Header("Subject", "short");
    EXPECT_EQ(s.EndOfMessage(10, &edits).kind, Step::Kind::kContinue);
  }
}

}  // namespace
}  // namespace vorlyn::milter
