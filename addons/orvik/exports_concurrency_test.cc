// Many threads through every export of orvik.so at once: verifications against one scripted
// primary server, and cache stores, lookups and counts on shared and own addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "addons/orvik/orvik_test_library.h"
#include "addons/orvik/smtp_responder.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::orvik {
namespace {

using testing::OrvikLibrary;
using testing::Say;
using testing::SmtpResponder;

TEST(OrvikConcurrencyTest, ManyThreadsVerifyAndShareTheCache) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  // The clock is never advanced in this test, so no entry can expire and every lookup below must
  // report 0 removals.
  vorlyn::testing::FakeClock::SetTicks(1000000);
  // The 250 to the verification greeting leads to the callout, where the 550 gives code 8. The
  // script is played anew for each connection.
  SmtpResponder responder(
      {Say("220 mx"), Say("250 mx"), Say("250 OK"), Say("550 No such user"), Say("221 Bye")});
  vorlyn::testing::TestHost host;
  host.work_dir().Write("vorlyn.ini", "[Verify]\nServer.MX.RELAY.TEST=127.0.0.1:" +
                                          std::to_string(responder.port()) + "\n");
  OrvikLibrary orvik(host);
  ASSERT_TRUE(orvik.ok());

  std::atomic<int> wrong_verdicts{0};
  std::atomic<int> misses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Unique per thread and round, so no other thread can overwrite this verdict, while the
        // three shared addresses are stored by all threads at once, always with the same verdict.
        const std::string own = "<u" + std::to_string(t) + "-" + std::to_string(r) + "@relay.test>";
        const std::string shared = "<shared" + std::to_string(r % 3) + "@relay.test>";
        const int16_t code = orvik.Check("mx.relay.test", own);
        if (code != 8) ++wrong_verdicts;
        // Code 8 becomes the character '8', which the lookup below expects.
        orvik.Add(own, static_cast<char>('0' + code));
        orvik.Add(shared, '0');
        int16_t removed = -1;
        if (orvik.Find(own, &removed) != '8' || removed != 0) ++misses;
        if (orvik.Find(shared, &removed) != '0' || removed != 0) ++misses;
        if (orvik.rcptlist_count() < 1) ++misses;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrong_verdicts.load(), 0);
  EXPECT_EQ(misses.load(), 0);
  // 8 threads times 12 rounds give 96 own entries; the 3 shared ones make 99.
  EXPECT_EQ(orvik.rcptlist_count(), kThreads * kRounds + 3);
  // The 550 is a verdict on the mailbox, so no check needs a second connection with a plain
  // greeting.
  EXPECT_EQ(responder.connections(), kThreads * kRounds);
  // Four commands per check (HELO, MAIL FROM, RCPT TO and QUIT), 384 in all.
  EXPECT_EQ(responder.received().size(), size_t{4 * kThreads * kRounds});
}

}  // namespace
}  // namespace vorlyn::orvik
