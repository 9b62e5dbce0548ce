/*
 * Runs HostSession's event methods against one scripted handler, then checks both what the handler
 * saw in the record and what came back to the session. The fixture registers Record with script_
 * as its data, so a test sets script_, calls a session method and reads script_.seen, log_ or the
 * session's state. The script stays in force until the test changes it, so the order of
 * assignments and calls decides what each event does. Callbacks carry a numeric handle instead of
 * a session, which is why the fixture installs its registry first.
 */
#include "hostkit/host_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorlyn::hostkit {
namespace {

// What a handler saw of the record at one event.
struct Seen {
  uint32_t event = 0;
  uint32_t handle = 0;
  uint32_t flags = 0;
  std::string line;  // "(null)" for a null Line
  std::string return_path;
  int32_t recipients = 0;
  int32_t bad_recipients = 0;
  int32_t message_size = 0;
  std::string client_ip;
  int32_t local_port = 0;
  // Taken before Record writes its own reply, so it tells how the buffer arrived.
  bool reply_empty = false;
};

// The handler's script: what it saw, and what it does at the next event.
struct Script {
  std::vector<Seen> seen;
  int32_t verdict = 0;
  std::string reply;             // written into Reply
  const char* header = nullptr;  // added through the callbacks
  const char* note = nullptr;
  int32_t raise_bad = 0;  // added to BadRecipientCount
};

// Takes the snapshot first and only then acts, so Seen holds what the session passed in, not this
// handler's own changes. The texts are copied, so tests can read them after the event is over.
int32_t VORLYN_CDECL Record(int32_t, uint32_t event, EventRecord* record, void* data) {
  Script& s = *static_cast<Script*>(data);
  Seen seen;
  seen.event = event;
  seen.handle = record->SessionHandle;
  seen.flags = record->HostFlags;
  seen.line = record->Line ? record->Line : "(null)";
  seen.return_path = record->ReturnPath ? record->ReturnPath : "(null)";
  seen.recipients = record->RecipientCount;
  seen.bad_recipients = record->BadRecipientCount;
  seen.message_size = record->MessageSize;
  seen.client_ip = record->ClientIp;
  seen.local_port = record->LocalPort;
  seen.reply_empty = record->Reply[0] == '\0';
  s.seen.push_back(seen);
  // The "%s" keeps percent signs in a scripted reply literal, and the size cuts a long reply to
  // fit the buffer.
  if (!s.reply.empty()) std::snprintf(record->Reply, sizeof record->Reply, "%s", s.reply.c_str());
  if (s.header) record->Callbacks->AddHeader(record->SessionHandle, s.header, 0);
  if (s.note) record->Callbacks->Note(record->SessionHandle, s.note);
  // Adds instead of setting: with raise_bad 1, two events take the count from 0 to 1 to 2.
  record->BadRecipientCount += s.raise_bad;
  return s.verdict;
}

// The session owns the sink, but the sink only borrows the vector, so the lines can still be read
// after the session is gone. Kind 'N' with the text "noted" becomes "N noted".
class RecordingSink : public SessionLog::Sink {
 public:
  explicit RecordingSink(std::vector<std::string>* lines) : lines_(lines) {}
  void Write(char kind, std::string_view text) override {
    lines_->push_back(std::string(1, kind) + " " + std::string(text));
  }

 private:
  std::vector<std::string>* lines_;
};

class HostSessionTest : public ::testing::Test {
 protected:
  HostSessionTest() {
    for (uint32_t event :
         {kEventConnect, kEventSessionStart, kEventHelo, kEventMailFrom, kEventRcptTo, kEventData,
          kEventHeaderLine, kEventDataEnd, kEventAuth, kEventClose}) {
      // SessionStart and Auth are registered though no test expects them: a method that raised one
      // by surprise would add an entry to seen and fail the count checks.
      handlers_.Register(kModuleSmtpServer, static_cast<int32_t>(event), &Record, &script_);
    }
    SessionRegistry::Install(&registry_);
  }
  // Runs before registry_ is destroyed, so the installed pointer does not outlive the object.
  ~HostSessionTest() override { SessionRegistry::Install(nullptr); }

  std::unique_ptr<HostSession> NewSession(uint32_t id = 7) {
    return std::make_unique<HostSession>(handlers_, registry_, id, "192.0.2.10", 25,
                                         std::make_unique<RecordingSink>(&log_));
  }

  EventHandlers handlers_;
  SessionRegistry registry_;
  Script script_;
  std::vector<std::string> log_;
};

TEST_F(HostSessionTest, EachEventCarriesItsLineAndTheSessionState) {
  auto session = NewSession();
  HostSession::State& state = session->state();
  state.esmtp = true;
  state.eight_bit = true;  // only inside a transaction
  EXPECT_EQ(session->Connect(), 0);
  EXPECT_EQ(session->Helo("EHLO client.example"), 0);
  EXPECT_EQ(session->MailFrom("MAIL FROM:<a@example.com> BODY=8BITMIME", "<a@example.com>"), 0);
  EXPECT_EQ(session->RcptTo("<b@example.org>"), 0);
  // Set after RcptTo has returned, so that event still reports 0 recipients and Data is the first
  // to report 1.
  state.recipients = 1;
  state.message_size = 300;
  EXPECT_EQ(session->Data(), 0);
  EXPECT_EQ(session->HeaderLine("Subject: hello"), 0);
  state.authenticated = true;
  EXPECT_EQ(session->DataEnd(), 0);
  // Close then shows no return path, no eight-bit flag and zero counts, while the ESMTP and
  // authentication flags last as long as the connection.
  session->EndTransaction();
  EXPECT_EQ(session->Close(), 0);

  // One row per event, in call order. Helo and MailFrom lines reach the handler with "\r\n" added,
  // while RcptTo and HeaderLine texts arrive as given. The eight-bit flag first shows at MailFrom
  // although the state had it from the start.
  struct Want {
    uint32_t event;
    const char* line;
    const char* return_path;
    uint32_t flags;
    int32_t recipients;
    int32_t size;
  } want[] = {
      {kEventConnect, "(null)", "(null)", kHostFlagEsmtp, 0, 0},
      {kEventHelo, "EHLO client.example\r\n", "(null)", kHostFlagEsmtp, 0, 0},
      {kEventMailFrom, "MAIL FROM:<a@example.com> BODY=8BITMIME\r\n", "<a@example.com>",
       kHostFlagEsmtp | kHostFlagEightBitMime, 0, 0},
      {kEventRcptTo, "<b@example.org>", "<a@example.com>", kHostFlagEsmtp | kHostFlagEightBitMime,
       0, 0},
      {kEventData, "(null)", "<a@example.com>", kHostFlagEsmtp | kHostFlagEightBitMime, 1, 300},
      {kEventHeaderLine, "Subject: hello", "<a@example.com>",
       kHostFlagEsmtp | kHostFlagEightBitMime, 1, 300},
      {kEventDataEnd, "(null)", "<a@example.com>",
       kHostFlagEsmtp | kHostFlagEightBitMime | kHostFlagAuth, 1, 300},
      {kEventClose, "(null)", "(null)", kHostFlagEsmtp | kHostFlagAuth, 0, 0},
  };
  // Must stop the test on a mismatch, since the loop indexes seen by the rows of want.
  ASSERT_EQ(script_.seen.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const Seen& seen = script_.seen[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(seen.event, want[i].event);
    EXPECT_EQ(seen.line, want[i].line);
    EXPECT_EQ(seen.return_path, want[i].return_path);
    EXPECT_EQ(seen.flags, want[i].flags);
    EXPECT_EQ(seen.recipients, want[i].recipients);
    EXPECT_EQ(seen.message_size, want[i].size);
    EXPECT_EQ(seen.handle, 7u);
    EXPECT_EQ(seen.client_ip, "192.0.2.10");
    EXPECT_EQ(seen.local_port, 25);
  }
}

TEST_F(HostSessionTest, ExemptFlagAndBadRecipientsTravelBothWays) {
  auto session = NewSession();
  session->state().exempt = true;
  script_.raise_bad = 1;
  session->RcptTo("<x@example.org>");
  session->RcptTo("<y@example.org>");
  EXPECT_EQ(session->state().bad_recipients, 2);
  ASSERT_EQ(script_.seen.size(), 2u);
  EXPECT_EQ(script_.seen[1].bad_recipients, 1);  // what the first event left
  EXPECT_EQ(script_.seen[1].flags & kHostFlagExempt, static_cast<uint32_t>(kHostFlagExempt));
  // The count returns to 0 even though no MailFrom opened a transaction here.
  session->EndTransaction();
  EXPECT_EQ(session->state().bad_recipients, 0);
}

TEST_F(HostSessionTest, VerdictAndRefusalReply) {
  struct Case {
    const char* name;
    int32_t verdict;
    std::string reply;
    const char* want;
  } cases[] = {
      {"the handler's reply", -1, "550 5.7.1 Go away", "550 5.7.1 Go away"},
      {"a reply without a code gets the fallback code", -1, "Go away", "550 Go away"},
      {"no reply: the fallback", -2, "", "550 Sender refused"},
      {"line ends in the reply cannot add a line", -1, "450 one\r\n250 two", "450 one  250 two"},
  };
  for (const Case& c : cases) {
    auto session = NewSession();
    script_.verdict = c.verdict;
    script_.reply = c.reply;
    EXPECT_EQ(session->MailFrom("MAIL FROM:<a@example.com>", "<a@example.com>"), c.verdict)
        << c.name;
    // Uses the reply that the last event left, so it must follow MailFrom. In the second case "Go
    // away" has no code and gets "550 " in front; in the last, CR and LF each become a space and
    // the handler's own 450 stays.
    EXPECT_EQ(session->RefusalReply("550", "550 Sender refused"), c.want) << c.name;
  }
  // The reply buffer is cleared before each event: a stale reply never reaches the next.
  script_.reply.clear();
  script_.verdict = 0;
  auto session = NewSession();
  session->Data();
  EXPECT_TRUE(script_.seen.back().reply_empty);
}

TEST_F(HostSessionTest, CallbacksReachTheSessionWhileItLives) {
  auto session = NewSession(41);
  auto other = NewSession(42);
  session->MailFrom("MAIL FROM:<a@example.com>", "<a@example.com>");
  script_.header = "X-Check: first\r\n";
  script_.note = "noted";
  session->Data();
  script_.header = "X-Check: second\r\n";
  session->DataEnd();
  // Both events added a line named X-Check, and the later replaced the earlier. The stored line
  // has lost its "\r\n".
  EXPECT_EQ(session->HeaderLines(), std::vector<std::string>{"X-Check: second"});
  EXPECT_TRUE(other->HeaderLines().empty());
  EXPECT_EQ(log_, (std::vector<std::string>{"N noted", "N noted"}));
  session->EndTransaction();
  EXPECT_TRUE(session->HeaderLines().empty());

  // A handler that keeps the handle after the session ended reaches nothing.
  const SessionCallbacks* callbacks = SessionRegistry::Callbacks();
  session.reset();
  EXPECT_EQ(callbacks->AddHeader(41, "X-Late: 1\r\n", 0), 0);
  callbacks->Note(41, "late");
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(HostSessionTest, LinesAddedBeforeMailFromStayForEveryTransaction) {
  auto session = NewSession();
  script_.header = "X-Check: greeting\r\n";
  session->Helo("EHLO client.example");
  // Ending a transaction that was never opened changes nothing.
  session->EndTransaction();
  EXPECT_EQ(session->HeaderLines(), std::vector<std::string>{"X-Check: greeting"});
  // The second pass shows that the greeting line survives being replaced by the sender line more
  // than once.
  for (int message = 0; message < 2; ++message) {
    SCOPED_TRACE(message);
    script_.header = "X-Check: sender\r\n";
    session->MailFrom("MAIL FROM:<a@example.com>", "<a@example.com>");
    script_.header = "X-Tag: one\r\n";
    session->DataEnd();
    EXPECT_EQ(session->HeaderLines(), (std::vector<std::string>{"X-Check: sender", "X-Tag: one"}));
    // The message taken, or RSET: back to the connection's lines.
    session->EndTransaction();
    EXPECT_EQ(session->HeaderLines(), std::vector<std::string>{"X-Check: greeting"});
  }
}

}  // namespace
}  // namespace vorlyn::hostkit
