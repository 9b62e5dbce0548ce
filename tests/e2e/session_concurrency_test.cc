// Many sessions at once through the real vorlyn.so and quorrel.so: each thread drives its own
// sessions from its own client address, while the transaction table, the blacklist, the watch
// lists and the subject watch list are shared by all of them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "abi/host_interface.h"
#include "tests/testhost/test_host.h"
#include "tests/testhost/test_session.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::testing {
namespace {

constexpr int kThreads = 4;
constexpr int kCleanSessions = 25;

struct Outcome {
  int unexpected = 0;  // verdicts, replies or notes that a session should not have had
  int premature_notes = 0;
  int32_t refused_at_connect = 0;
  int32_t blacklisted_at_connect = 0;
};

// A clean message, then the client turns hostile: it connects and leaves five times, and is
// blacklisted at the next connect.
void DriveClient(TestHost& host, const std::string& ip, Outcome& out) {
  const std::string subject = "Subject: Minutes from " + ip;
  for (int i = 0; i < kCleanSessions; ++i) {
    TestSession s(host);
    s.SetHostFlags(0x40);
    s.SetClientIp(ip);
    s.SetReturnPath("<alice@example.net>");
    int32_t verdicts = 0;
    verdicts |= s.Fire(kEventConnect);
    verdicts |= s.Fire(kEventSessionStart);
    verdicts |= s.Fire(kEventHelo, "EHLO mail.client.example\r\n");
    verdicts |= s.Fire(kEventMailFrom, "MAIL FROM:<alice@example.net>\r\n");
    s.SetRecipientCount(1);
    verdicts |= s.Fire(kEventRcptTo, "<bob@example.net>");
    verdicts |= s.Fire(kEventData);
    verdicts |= s.Fire(kEventHeaderLine, "Date: Mon, 14 Dec 2026 10:00:00 +0000");
    verdicts |= s.Fire(kEventHeaderLine, "From: Alice Example <alice@example.net>");
    verdicts |= s.Fire(kEventHeaderLine, subject.c_str());
    verdicts |= s.Fire(kEventDataEnd);
    verdicts |= s.Fire(kEventClose);
    if (verdicts != 0 || !s.notes().empty() || !s.headers().empty()) ++out.unexpected;
  }
  for (int i = 0; i < 5; ++i) {
    TestSession s(host);
    s.SetClientIp(ip);
    if (s.Fire(kEventConnect) != 0 || s.Fire(kEventSessionStart) != 0 ||
        s.Fire(kEventClose) != 0) {
      ++out.unexpected;
    }
    out.premature_notes += static_cast<int>(s.notes().size());
  }
  for (int i = 0; i < 2; ++i) {
    TestSession s(host);
    s.SetClientIp(ip);
    if (s.Fire(kEventConnect) == -2) ++out.refused_at_connect;
    if (i == 0 && s.log_events().size() == 1) ++out.blacklisted_at_connect;
  }
}

TEST(SessionConcurrency, ClientsOnManyThreadsShareTheLists) {
  FakeClock::SetTicks(50000000);
  TestHost host;
  host.AddLocalDomain("example.net");
  host.AddLocalUser("alice@example.net");
  host.AddLocalUser("bob@example.net");
  ASSERT_TRUE(host.Install(platform::LibraryFileName("quorrel")));
  ASSERT_TRUE(host.LoadPlugin());
  ASSERT_TRUE(host.Startup("Vorlyn", "1111111"));

  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&host, &outcomes, t] {
      DriveClient(host, "41.0.0." + std::to_string(t + 1), outcomes[static_cast<size_t>(t)]);
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    const Outcome& o = outcomes[static_cast<size_t>(t)];
    EXPECT_EQ(o.unexpected, 0);
    EXPECT_EQ(o.premature_notes, 5);
    EXPECT_EQ(o.refused_at_connect, 2) << "blacklisted, then refused as listed";
    EXPECT_EQ(o.blacklisted_at_connect, 1);
  }
  constexpr int32_t kSessions = kThreads * (kCleanSessions + 5 + 2);
  EXPECT_EQ(host.StatValue(100), kSessions);
  EXPECT_EQ(host.StatValue(200), kThreads * 2);
  EXPECT_EQ(host.StatValue(300), kThreads);
  EXPECT_EQ(host.Closedown(), 0);
}

}  // namespace
}  // namespace vorlyn::testing
