// The sender and callout tables from many threads at once (the ThreadSanitizer build runs this
// label): each thread plays its own connections and networks, and one network they all share.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "events/callout_limit.h"
#include "events/sender_verdicts.h"

namespace vorlyn::events {
namespace {

TEST(VerificationLimitsConcurrency, ThreadsShareBothTables) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  SenderVerdicts senders(64, 60000);
  CalloutLimiter callouts(64);  // more networks than places: they push each other out
  CalloutLimiter shared(8);     // one network only
  std::vector<int> shared_allowed(kThreads, 0);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t connection = static_cast<uint32_t>(t * kRounds + i % 16);
        const std::string sender = "<s" + std::to_string(i % 3) + "@relay.example>";
        senders.Remember(connection, sender, '0', 1000);
        const std::optional<char> found = senders.Find(connection, sender, 1000);
        if (found.has_value() && *found != '0') ++wrong[t];
        if (i % 5 == 0) senders.Forget(connection);
        callouts.Allow("net" + std::to_string(t * 100 + i % 80), 10, 1000);
        if (shared.Allow("shared", 100, 1000 + static_cast<uint64_t>(i % 2)).allowed) {
          ++shared_allowed[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int allowed = 0;
  for (int t = 0; t < kThreads; ++t) {
    allowed += shared_allowed[t];
    EXPECT_EQ(wrong[t], 0);
  }
  EXPECT_EQ(allowed, 100) << "the shared network's allowance, however the calls interleave";
  EXPECT_LE(senders.Count(), 64u);
  EXPECT_LE(callouts.Count(), 64u);
}

}  // namespace
}  // namespace vorlyn::events
