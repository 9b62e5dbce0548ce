// The two tables that bound what recipient verification asks of primary servers: the sender's
// answer per transaction, and the callouts per client network.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "events/callout_limit.h"
#include "events/sender_verdicts.h"

namespace vorlyn::events {
namespace {

constexpr uint64_t kStart = 7000000;
constexpr uint64_t kMinute = 60 * 1000;

TEST(SenderVerdictsTest, FindsTheConnectionsSenderOnly) {
  SenderVerdicts senders(16, 10 * kMinute);
  senders.Remember(1, "<S@Relay.Example>", '8', kStart);
  struct Case {
    const char* name;
    uint32_t connection;
    const char* sender;
    uint64_t at;
    std::optional<char> want;
  } cases[] = {
      {"the same text", 1, "<S@Relay.Example>", kStart, '8'},
      {"another case, no brackets", 1, "s@relay.example", kStart, '8'},
      {"another sender", 1, "<t@relay.example>", kStart, std::nullopt},
      {"another connection", 2, "<S@Relay.Example>", kStart, std::nullopt},
      {"just before the lifetime ends", 1, "<s@relay.example>", kStart + 10 * kMinute - 1, '8'},
      {"at its end", 1, "<s@relay.example>", kStart + 10 * kMinute, std::nullopt},
      {"a clock that went back", 1, "<s@relay.example>", kStart - 1, std::nullopt},
      {"only one bracket", 1, "<s@relay.example", kStart, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(senders.Find(c.connection, c.sender, c.at), c.want) << c.name;
  }
}

TEST(SenderVerdictsTest, ANewSenderReplacesAndForgetEnds) {
  SenderVerdicts senders(16, 10 * kMinute);
  senders.Remember(1, "<s@relay.example>", '8', kStart);
  senders.Remember(1, "<t@relay.example>", '0', kStart);
  EXPECT_EQ(senders.Find(1, "<s@relay.example>", kStart), std::nullopt);
  EXPECT_EQ(senders.Find(1, "<t@relay.example>", kStart), '0');
  EXPECT_EQ(senders.Count(), 1u);
  senders.Forget(1);
  senders.Forget(3);  // never had one
  EXPECT_EQ(senders.Find(1, "<t@relay.example>", kStart), std::nullopt);
  EXPECT_EQ(senders.Count(), 0u);
}

TEST(SenderVerdictsTest, TheOldestGoesWhenFull) {
  SenderVerdicts senders(3, 10 * kMinute);
  for (uint32_t c = 1; c <= 3; ++c) senders.Remember(c, "<s@relay.example>", '0', kStart);
  senders.Remember(1, "<t@relay.example>", '0', kStart);  // connection 1 is now the newest
  senders.Remember(4, "<s@relay.example>", '0', kStart);
  EXPECT_EQ(senders.Count(), 3u);
  EXPECT_EQ(senders.Find(2, "<s@relay.example>", kStart), std::nullopt);
  EXPECT_EQ(senders.Find(1, "<t@relay.example>", kStart), '0');
  EXPECT_EQ(senders.Find(3, "<s@relay.example>", kStart), '0');
  EXPECT_EQ(senders.Find(4, "<s@relay.example>", kStart), '0');
  // One connection replacing its sender again and again, or forgetting it between, pushes
  // no other connection out.
  for (int i = 0; i < 100; ++i) {
    senders.Remember(4, "<s@relay.example>", '0', kStart);
    if (i % 2 == 0) senders.Forget(4);
  }
  EXPECT_EQ(senders.Count(), 3u);
  EXPECT_EQ(senders.Find(1, "<t@relay.example>", kStart), '0');
  EXPECT_EQ(senders.Find(3, "<s@relay.example>", kStart), '0');
}

TEST(CalloutNetworkTest, ClientsCountByTheirNetwork) {
  struct Case {
    const char* ip;
    const char* want;
  } cases[] = {
      {"192.0.2.77", "192.0.2.0/24"},
      {"127.0.0.1", "127.0.0.0/24"},
      {"::ffff:198.51.100.9", "198.51.100.0/24"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2::9", "2001:db8:1:2::/64"},
      {"unknown", "unknown"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CalloutNetwork(c.ip), c.want) << c.ip;
}

// One call of Allow and what it should decide.
struct Call {
  const char* network;
  uint64_t at;
  bool want_allowed;
  bool want_first_refusal;
};

void Play(CalloutLimiter& limiter, uint32_t per_minute, const std::vector<Call>& calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    const CalloutLimiter::Decision d = limiter.Allow(call.network, per_minute, call.at);
    EXPECT_EQ(d.allowed, call.want_allowed) << "call " << i;
    EXPECT_EQ(d.first_refusal, call.want_first_refusal) << "call " << i;
  }
}

TEST(CalloutLimiterTest, TheLimitAtOnceThenOneEachMinuteOverTheLimit) {
  CalloutLimiter limiter(16);
  const uint64_t t = kStart;
  // Three a minute: three at once, then one each 20 seconds.
  Play(limiter, 3,
       {{"192.0.2.0/24", t, true, false},
        {"192.0.2.0/24", t, true, false},
        {"192.0.2.0/24", t + 1, true, false},
        {"192.0.2.0/24", t + 2, false, true},
        {"192.0.2.0/24", t + 3, false, false},
        {"198.51.100.0/24", t + 3, true, false},  // another network has its own allowance
        {"192.0.2.0/24", t + 20000 - 1, false, false},
        {"192.0.2.0/24", t + 20000, true, false},
        {"192.0.2.0/24", t + 20001, false, true},
        {"192.0.2.0/24", t + 2 * 60000, true, false},  // whole again after a quiet minute
        {"192.0.2.0/24", t + 2 * 60000, true, false},
        {"192.0.2.0/24", t + 2 * 60000, true, false},
        {"192.0.2.0/24", t + 2 * 60000, false, true}});
}

TEST(CalloutLimiterTest, NoLimitAtZero) {
  CalloutLimiter limiter(16);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(limiter.Allow("192.0.2.0/24", 0, kStart).allowed);
  }
  EXPECT_EQ(limiter.Count(), 0u);
}

TEST(CalloutLimiterTest, RefusalsDoNotPostponeTheAllowance) {
  CalloutLimiter limiter(16);
  EXPECT_TRUE(limiter.Allow("n", 1, kStart).allowed);
  for (uint64_t ms = 1; ms < 60000; ms += 100) {
    EXPECT_FALSE(limiter.Allow("n", 1, kStart + ms).allowed);
  }
  EXPECT_TRUE(limiter.Allow("n", 1, kStart + 60000).allowed);
}

TEST(CalloutLimiterTest, TheTableStaysWithinItsBound) {
  CalloutLimiter limiter(4);
  // Four networks use all of their allowance at different times; a fifth takes the place of
  // the one whose allowance is whole soonest, which may then call out again at once.
  Play(limiter, 1,
       {{"a", kStart, true, false},
        {"b", kStart + 10, true, false},
        {"c", kStart + 20, true, false},
        {"d", kStart + 30, true, false},
        {"e", kStart + 40, true, false},
        {"a", kStart + 50, true, false},
        {"c", kStart + 60, false, true}});
  EXPECT_EQ(limiter.Count(), 4u);
  // A network whose allowance is whole again leaves the table.
  limiter.Allow("f", 1, kStart + 10 * 60000);
  EXPECT_EQ(limiter.Count(), 1u);
}

}  // namespace
}  // namespace vorlyn::events
