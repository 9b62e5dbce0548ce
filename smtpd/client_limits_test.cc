/*
 * Checks the counting through the public calls alone, with made-up times instead of a clock. The
 * table's contents are not visible from here, so the tests infer them: a client that is refused
 * still has its entry, one that is admitted again after using up its rate has lost it, and size()
 * shows how many remain. Most limits are set low enough to be reached in a few calls, which means
 * a test aimed at one limit has to release sessions or keep its connections few to stay clear of
 * the others.
 */
#include "smtpd/client_limits.h"

#include <gtest/gtest.h>

namespace vorlyn::smtpd {
namespace {

using Admission = ClientLimits::Admission;

// network_factor stays 0, so tests that use these limits as they are count an IPv6 client by its
// /64 only.
ClientLimits::Limits Small() {
  ClientLimits::Limits limits;
  limits.max_sessions = 2;
  limits.max_connect_rate = 5;
  limits.max_auth_failures = 3;
  limits.auth_block_ms = 10'000;
  return limits;
}

// The first client connects four times in all, below the rate of 5, so the refusal can only come
// from the limit of 2 sessions.
TEST(ClientLimitsTest, SessionsPerClientAreCountedUntilReleased) {
  ClientLimits limits(Small());
  EXPECT_EQ(limits.Admit("192.0.2.1", 0), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("192.0.2.1", 0), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("192.0.2.1", 0), Admission::kTooManySessions);
  EXPECT_EQ(limits.Admit("192.0.2.2", 0), Admission::kAdmitted) << "another client has room";
  limits.Release("192.0.2.1");
  EXPECT_EQ(limits.Admit("192.0.2.1", 0), Admission::kAdmitted);
}

TEST(ClientLimitsTest, ConnectionRateCountsRefusedAttemptsAndResetsWithTheWindow) {
  ClientLimits limits(Small());
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(limits.Admit("192.0.2.1", 1000), Admission::kTooFast) << i;
    // Releasing each time keeps the session limit of 2 out of the way.
    limits.Release("192.0.2.1");
  }
  EXPECT_EQ(limits.Admit("192.0.2.1", 1000), Admission::kTooFast);
  // The window opened at 1000, so at 61,000 exactly 60,000 ms have passed and the count starts
  // afresh.
  EXPECT_EQ(limits.Admit("192.0.2.1", 1000 + ClientLimits::kRateWindowMs), Admission::kAdmitted);
}

TEST(ClientLimitsTest, AuthFailuresAcrossSessionsRefuseAuthForAWhile) {
  ClientLimits limits(Small());
  limits.AuthFailed("192.0.2.1", 0);
  limits.AuthFailed("192.0.2.1", 100);
  EXPECT_FALSE(limits.AuthRefused("192.0.2.1", 200));
  // The third failure sets the end of the refusal to 200 + 10,000 = 10,200; 10,199 is the last
  // refused millisecond.
  limits.AuthFailed("192.0.2.1", 200);
  EXPECT_TRUE(limits.AuthRefused("192.0.2.1", 300));
  EXPECT_FALSE(limits.AuthRefused("192.0.2.2", 300));
  EXPECT_TRUE(limits.AuthRefused("192.0.2.1", 10'199));
  EXPECT_FALSE(limits.AuthRefused("192.0.2.1", 10'200)) << "the refusal is time-limited";
  // Failures spread wider than the window never add up.
  ClientLimits spread(Small());
  // The failures at 0 and 6000 make two; the one at 12,000 is past the 10,000 ms window and starts
  // again at one. The count thus swings between 1 and 2 and never reaches 3.
  for (uint64_t t = 0; t < 100'000; t += 6000) spread.AuthFailed("192.0.2.3", t);
  EXPECT_FALSE(spread.AuthRefused("192.0.2.3", 100'000));
}

// The first three addresses share the prefix 2001:db8:1:2 and so one entry, which is full at two
// sessions; 2001:db8:1:3 is a different /64.
TEST(ClientLimitsTest, IPv6ClientsCountPerSlash64) {
  ClientLimits limits(Small());
  EXPECT_EQ(limits.Admit("2001:db8:1:2::1", 0), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("2001:db8:1:2:ffff::9", 0), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("2001:db8:1:2::77", 0), Admission::kTooManySessions);
  EXPECT_EQ(limits.Admit("2001:db8:1:3::1", 0), Admission::kAdmitted);
}

// A distinct IPv4 address for each n below 2^24.
std::string Address(size_t n) {
  // For example, 300 gives 10.0.1.44.
  return "10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) + "." +
         std::to_string(n & 255);
}

// One connection that opens and closes at once.
void ConnectAndClose(ClientLimits& limits, const std::string& client, uint64_t now_ms) {
  // A refused connection holds no session; releasing it would take away one that another
  // connection still has open.
  if (limits.Admit(client, now_ms) == Admission::kAdmitted) limits.Release(client);
}

TEST(ClientLimitsTest, AFloodOfAddressesLeavesANewClientCounted) {
  // 50,000 connect-and-close from as many addresses once filled the table, and from then on
  // every new address passed uncounted.
  ClientLimits limits(Small());
  for (size_t n = 0; n < ClientLimits::kMaxClients + 1000; ++n) {
    // The times run only from 0 to 509 ms, so no entry expires and the table stays at its capacity
    // by eviction alone.
    ConnectAndClose(limits, Address(n), n / 100);
  }
  EXPECT_EQ(limits.size(), ClientLimits::kMaxClients);
  EXPECT_EQ(limits.Admit("192.0.2.9", 1000), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("192.0.2.9", 1000), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("192.0.2.9", 1000), Admission::kTooManySessions);
  for (int i = 0; i < 2; ++i) limits.Release("192.0.2.9");
  // Three attempts came before, the refused one included; these two make five, the full rate.
  for (int i = 0; i < 2; ++i) ConnectAndClose(limits, "192.0.2.9", 1000);
  EXPECT_EQ(limits.Admit("192.0.2.9", 1000), Admission::kTooFast)
      << "the sixth connection of the minute, counted";
}

// With one connection a minute, a second Admit() tells whether an entry survived: kTooFast means
// it is still there, kAdmitted that it was made anew.
TEST(ClientLimitsTest, AFullTableEvictsTheLeastRecentlyActiveEntryWithoutASession) {
  ClientLimits::Limits one_a_minute = Small();
  one_a_minute.max_connect_rate = 1;
  struct Case {
    const char* name;
    const char* touched;  // made active again after the four came in
    const char* evicted;  // the one a fifth client pushes out
  } cases[] = {
      {"the first to come", nullptr, "192.0.2.1"},
      {"the first, once another is older", "192.0.2.1", "192.0.2.2"},
      {"one released after the others", "192.0.2.4", "192.0.2.1"},
  };
  for (const Case& c : cases) {
    ClientLimits limits(one_a_minute, 4);
    for (const char* client : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
      ASSERT_EQ(limits.Admit(client, 0), Admission::kAdmitted) << c.name;
      if (c.touched == nullptr || std::string(client) != c.touched) limits.Release(client);
    }
    if (c.touched) limits.Release(c.touched);  // released last: the most recently active
    ASSERT_EQ(limits.Admit("192.0.2.5", 0), Admission::kAdmitted) << c.name;
    EXPECT_EQ(limits.size(), 4u) << c.name;
    // Those still in the table have had their one connection of the minute. (The evicted
    // one is asked last: its new entry pushes out another.)
    for (const char* client : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
      if (std::string(client) == c.evicted) continue;
      EXPECT_EQ(limits.Admit(client, 0), Admission::kTooFast) << c.name << ": " << client;
    }
    EXPECT_EQ(limits.Admit(c.evicted, 0), Admission::kAdmitted) << c.name << ": " << c.evicted;
  }
}

TEST(ClientLimitsTest, AnEntryWithAnOpenSessionIsNeverEvicted) {
  ClientLimits::Limits limits_one = Small();
  limits_one.max_sessions = 1;
  ClientLimits limits(limits_one, 3);
  ASSERT_EQ(limits.Admit("192.0.2.1", 0), Admission::kAdmitted);
  // The open session takes one of the three places; the thousand addresses pass through the other
  // two.
  for (size_t n = 0; n < 1000; ++n) ConnectAndClose(limits, Address(n), 0);
  // Had the entry been evicted, this client would start from zero sessions and be admitted.
  EXPECT_EQ(limits.Admit("192.0.2.1", 0), Admission::kTooManySessions);
  // A table whose every entry holds a session admits no new client rather than count it not.
  ASSERT_EQ(limits.Admit("192.0.2.2", 0), Admission::kAdmitted);
  ASSERT_EQ(limits.Admit("192.0.2.3", 0), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("192.0.2.4", 0), Admission::kTooManySessions);
  limits.Release("192.0.2.3");
  EXPECT_EQ(limits.Admit("192.0.2.4", 0), Admission::kAdmitted);
}

TEST(ClientLimitsTest, ExpiredEntriesGoAsNewOnesComeIn) {
  ClientLimits limits(Small());
  for (size_t n = 0; n < 100; ++n) ConnectAndClose(limits, Address(n), 0);
  EXPECT_EQ(limits.size(), 100u);
  for (size_t n = 0; n < 30; ++n) {
    ConnectAndClose(limits, Address(1000 + n), ClientLimits::kRateWindowMs);
  }
  // Each of the 30 new entries removes two of the expired ones: 100 + 30 - 60 = 70. Forty old ones
  // are left, so the removal never gets as far as the new entries.
  EXPECT_EQ(limits.size(), 130u - 30 * ClientLimits::kExpiredPerEntry);
}

TEST(ClientLimitsTest, AnIPv6Slash48CountsAsAWholeWithTheNetworkFactor) {
  ClientLimits::Limits with_network = Small();  // 2 sessions, 5 a minute, 3 AUTH failures
  with_network.network_factor = 2;
  // Sessions: the /48 holds 4 at once, whichever of its /64s they come from.
  ClientLimits sessions(with_network);
  for (const char* client : {"2001:db8:1:1::1", "2001:db8:1:2::1", "2001:db8:1:3::1",
                             "2001:db8:1:ffff::1"}) {
    EXPECT_EQ(sessions.Admit(client, 0), Admission::kAdmitted) << client;
  }
  // This /64 has no session of its own; the refusal comes from the /48, whose limit is 2 x 2 = 4.
  EXPECT_EQ(sessions.Admit("2001:db8:1:4::1", 0), Admission::kTooManySessions);
  EXPECT_EQ(sessions.Admit("2001:db8:2:4::1", 0), Admission::kAdmitted) << "another /48";
  sessions.Release("2001:db8:1:2::1");
  EXPECT_EQ(sessions.Admit("2001:db8:1:4::1", 0), Admission::kAdmitted);
  // Connections: 10 a minute from the /48; the ones it refuses make no entry of their own.
  ClientLimits rate(with_network);
  for (int n = 0; n < 10; ++n) {
    const std::string client = "2001:db8:1:" + std::to_string(n + 1) + "::1";
    ASSERT_EQ(rate.Admit(client, 0), Admission::kAdmitted) << client;
    rate.Release(client);
  }
  // Eleven entries: the ten /64s and their /48.
  const size_t entries = rate.size();
  for (int n = 0; n < 1000; ++n) {
    EXPECT_EQ(rate.Admit("2001:db8:1:" + std::to_string(n + 100) + "::1", 0), Admission::kTooFast);
  }
  EXPECT_EQ(rate.size(), entries);
  // AUTH failures: 6 from the /48 refuse AUTH at each of its /64s.
  ClientLimits auth(with_network);
  // Each failure comes from a different /64, so none gets near its own limit of 3 while the /48
  // reaches 5, one short of 3 x 2.
  for (int n = 0; n < 5; ++n) auth.AuthFailed("2001:db8:1:" + std::to_string(n + 1) + "::1", 0);
  EXPECT_FALSE(auth.AuthRefused("2001:db8:1:77::1", 0));
  auth.AuthFailed("2001:db8:1:6::1", 0);
  // The /64 asked about never failed; it is refused through its network's entry.
  EXPECT_TRUE(auth.AuthRefused("2001:db8:1:77::1", 0));
  EXPECT_FALSE(auth.AuthRefused("2001:db8:2::1", 0));
  EXPECT_FALSE(auth.AuthRefused("192.0.2.1", 0));
}

TEST(ClientLimitsTest, WithoutTheNetworkFactorOnlyTheSlash64Counts) {
  ClientLimits limits(Small());
  for (int n = 0; n < 100; ++n) {
    // All hundred sessions stay open in one /48, yet each /64 holds just one.
    EXPECT_EQ(limits.Admit("2001:db8:1:" + std::to_string(n + 1) + "::1", 0), Admission::kAdmitted);
  }
}

TEST(ClientLimitsTest, ZeroTurnsALimitOff) {
  ClientLimits limits(ClientLimits::Limits{});
  // The sessions are never released: neither their number nor the rate may refuse one when the
  // limits are 0.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limits.Admit("192.0.2.1", 0), Admission::kAdmitted);
  for (int i = 0; i < 100; ++i) limits.AuthFailed("192.0.2.1", 0);
  EXPECT_FALSE(limits.AuthRefused("192.0.2.1", 0));
}

}  // namespace
}  // namespace vorlyn::smtpd
