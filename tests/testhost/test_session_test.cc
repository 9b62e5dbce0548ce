/*
 * Checks the fake session in two ways: by calling its callback table directly, and by registering
 * a handler with a TestHost and driving it through Fire. The handlers get the host's interface
 * block as their data pointer, so one call can leave traces in both the host's log and the
 * session, and the tests compare the two. The threaded test runs several sessions against one host
 * to show that their records stay apart.
 */
#include "tests/testhost/test_session.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/testhost/test_host.h"

namespace vorlyn::testing {
namespace {

// Registers through the interface's slot, as a plug-in would, not through a shortcut on TestHost.
// A failed ASSERT_NE returns from this helper only; the calling test is marked failed but runs on.
void Register(TestHost& host, uint32_t event, EventHandler handler, void* data) {
  auto reg = reinterpret_cast<RegisterEventHandlerFn>(
      HostInterfaceGetSlot(host.interface(), kSlotRegisterEventHandler));
  ASSERT_NE(reg(kModuleSmtpServer, static_cast<int32_t>(event), handler, data), 0);
}

// Goes through the record's callback table, so the lookup by handle is exercised too.
void AddHeader(TestSession& session, const char* line) {
  session.record().Callbacks->AddHeader(session.handle(), line, 0);
}

TEST(TestSessionTest, HeaderWithAKnownNameReplacesTheEarlierOne) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    std::string want;
  } cases[] = {
      {"different names keep their order", {"X-A: 1\r\n", "X-B: 2\r\n"}, "X-A: 1\r\nX-B: 2\r\n"},
      {"same name replaces in place",
       {"X-SMTP-Check: D\r\n", "X-B: 2\r\n", "X-SMTP-Check: DW\r\n"},
       "X-SMTP-Check: DW\r\nX-B: 2\r\n"},
      {"names compare without case", {"X-Charset: a\r\n", "X-CHARSET: b\r\n"}, "X-CHARSET: b\r\n"},
      {"a longer name is another header",
       {"X-SMTP-Check: D\r\n", "X-SMTP-Checked: W\r\n"},
       "X-SMTP-Check: D\r\nX-SMTP-Checked: W\r\n"},
  };
  // A new host and session for each case, so no header carries over from the case before.
  for (const Case& c : cases) {
    TestHost host;
    TestSession session(host);
    for (const char* line : c.lines) AddHeader(session, line);
    EXPECT_EQ(session.HeaderText(), c.want) << c.name;
    // Replaced lines count here as well: the second case makes three calls but leaves two headers.
    EXPECT_EQ(session.header_calls().size(), c.lines.size()) << c.name;
  }
}

TEST(TestSessionTest, ReadDataGivesTheLengthAndCopiesAtMostSize) {
  TestHost host;
  TestSession session(host);
  SessionReadDataFn read = session.record().Callbacks->ReadData;
  EXPECT_EQ(read(session.handle(), nullptr, 0), 0);
  AddHeader(session, "X-A: 1\r\n");
  AddHeader(session, "X-B: 22\r\n");
  const std::string text = "X-A: 1\r\nX-B: 22\r\n";
  // A null buffer asks for the length alone, whatever the size: 8 + 9 = 17 bytes here.
  EXPECT_EQ(read(session.handle(), nullptr, 1024), static_cast<int32_t>(text.size()));

  char buffer[64];
  // The filler shows which bytes ReadData wrote and which it left alone.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(read(session.handle(), buffer, sizeof buffer), static_cast<int32_t>(text.size()));
  EXPECT_STREQ(buffer, text.c_str());

  std::memset(buffer, '#', sizeof buffer);
  // The result is still 17 although only five bytes fit. The sixth byte must stay '#', which shows
  // that no terminator was written past the given size.
  EXPECT_EQ(read(session.handle(), buffer, 5), static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::string(buffer, 6), "X-A: #") << "five bytes, nothing past them";
}

// A handler as the plug-in writes one: it reaches the host through the data pointer and the
// session through the record's callbacks.
int32_t VORLYN_CDECL RecordingHandler(int32_t module, uint32_t event, EventRecord* record,
                                      void* data) {
  auto* block = static_cast<HostInterface*>(data);
  auto log = reinterpret_cast<WriteLogEntryFn>(HostInterfaceGetSlot(block, kSlotWriteLogEntry));
  // Built before Reply is overwritten below, so the log shows the reply as the handler received
  // it.
  std::string text = std::to_string(module) + "/" + std::to_string(event) + " " +
                     (record->Line ? record->Line : "(none)") + " reply[" + record->Reply + "]";
  log(10, 20, text.c_str());
  record->Callbacks->Note(record->SessionHandle, "note");
  record->Callbacks->LogEvent(record->SessionHandle, 'E', "event");
  std::strcpy(record->Reply, "554 No.");
  return kVerdictRefuse;
}

TEST(TestSessionTest, FireCallsTheRegisteredHandlerWithAClearedReply) {
  TestHost host;
  TestSession session(host);
  // With no handler registered, Fire returns before it touches the record.
  EXPECT_EQ(session.Fire(kEventHelo, "HELO x\r\n"), 0) << "no handler registered";
  EXPECT_TRUE(host.log().empty());

  Register(host, kEventHelo, &RecordingHandler, host.interface());
  EXPECT_EQ(session.Fire(kEventHelo, "HELO x\r\n"), kVerdictRefuse);
  EXPECT_EQ(session.reply(), "554 No.");
  // The second call does two jobs: without a line the handler must see a null Line, logged as
  // "(none)", and the "554 No." left by the first call must be gone, logged as "reply[]".
  EXPECT_EQ(session.Fire(kEventHelo), kVerdictRefuse);
  EXPECT_EQ(host.LogTexts(),
            (std::vector<std::string>{"20/2 HELO x\r\n reply[]", "20/2 (none) reply[]"}));
  EXPECT_EQ(session.notes(), (std::vector<std::string>{"note", "note"}));
  EXPECT_EQ(session.log_events(), (std::vector<SessionLogEntry>{{'E', "event"}, {'E', "event"}}));
}

TEST(TestSessionTest, RecordStartsWithDefaultsAndTakesSettings) {
  TestHost host;
  TestSession first(host);
  TestSession second(host);
  EXPECT_NE(first.handle(), second.handle());
  EXPECT_EQ(first.record().TransactionId, first.handle());
  EXPECT_NE(first.record().ClientIp, nullptr);
  EXPECT_EQ(first.record().ReturnPath, nullptr);
  EXPECT_EQ(first.record().HostFlags, 0u);

  first.SetClientIp("203.0.113.9");
  first.SetReturnPath("<a@b.test>");
  first.SetHostFlags(kHostFlagAuth | kHostFlagEsmtp);
  first.SetLocalPort(587);
  first.SetRecipientCount(3);
  first.SetBadRecipientCount(1);
  EXPECT_STREQ(first.record().ClientIp, "203.0.113.9");
  EXPECT_STREQ(first.record().ReturnPath, "<a@b.test>");
  // The literal pins the combined value of the two flag constants, which a comparison with the
  // constants themselves would not.
  EXPECT_EQ(first.record().HostFlags, 0x41u);
  EXPECT_EQ(first.record().LocalPort, 587);
  EXPECT_EQ(first.record().RecipientCount, 3);
  EXPECT_EQ(first.record().BadRecipientCount, 1);
  first.ClearReturnPath();
  EXPECT_EQ(first.record().ReturnPath, nullptr);
}

TEST(TestSessionTest, CallbackWithAnUnknownHandleFails) {
  TestHost host;
  TestSession session(host);
  const SessionCallbacks* callbacks = session.record().Callbacks;
  // Handles are given out in rising order and this session has the newest, so one 1000 higher
  // belongs to no session. The macro catches the failure that Find reports and fails the test if
  // there is none.
  EXPECT_NONFATAL_FAILURE(callbacks->Note(session.handle() + 1000, "lost"),
                          "unknown session handle");
  EXPECT_TRUE(session.notes().empty());
}

// Each session's callbacks reach only that session, while sessions run on many threads.
int32_t VORLYN_CDECL TaggingHandler(int32_t, uint32_t, EventRecord* record, void* data) {
  auto* block = static_cast<HostInterface*>(data);
  auto log = reinterpret_cast<WriteLogEntryFn>(HostInterfaceGetSlot(block, kSlotWriteLogEntry));
  std::string ip = record->ClientIp;
  record->Callbacks->Note(record->SessionHandle, ip.c_str());
  std::string header = "X-Client: " + ip + "\r\n";
  // The same field name on every event, so each call replaces the session's one X-Client line.
  record->Callbacks->AddHeader(record->SessionHandle, header.c_str(), 0);
  log(10, 25, ip.c_str());
  return 0;
}

TEST(TestSessionTest, SessionsOnManyThreadsKeepTheirOwnRecords) {
  TestHost host;
  Register(host, kEventHeaderLine, &TaggingHandler, host.interface());
  constexpr int kThreads = 8;
  constexpr int kEvents = 200;
  // Held by pointer because a TestSession can be neither copied nor moved; the handle map stores
  // its address.
  std::vector<std::unique_ptr<TestSession>> sessions;
  for (int i = 0; i < kThreads; ++i) {
    sessions.push_back(std::make_unique<TestSession>(host));
    sessions.back()->SetClientIp("10.0.0." + std::to_string(i));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value, since the loop goes on changing it while the threads run. Each
    // thread drives only its own session; the host is shared by all of them.
    threads.emplace_back([&, i] {
      for (int n = 0; n < kEvents; ++n) sessions[i]->Fire(kEventHeaderLine, "Subject: x");
    });
  }
  // All threads must end before the checks, so that the counts are final.
  for (std::thread& t : threads) t.join();

  for (int i = 0; i < kThreads; ++i) {
    std::string ip = "10.0.0." + std::to_string(i);
    // Exactly 200 notes, all with this session's address: a lost note changes the length, and one
    // from another session changes the contents.
    EXPECT_EQ(sessions[i]->notes(), std::vector<std::string>(kEvents, ip));
    EXPECT_EQ(sessions[i]->HeaderText(), "X-Client: " + ip + "\r\n");
  }
  // 8 threads times 200 events make 1600 entries in the one shared log, so a lost write shows as a
  // lower count.
  EXPECT_EQ(host.log().size(), static_cast<size_t>(kThreads * kEvents));
}

}  // namespace
}  // namespace vorlyn::testing
