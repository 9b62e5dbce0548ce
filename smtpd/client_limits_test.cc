/*
 * Drives ClientLimits with made-up times instead of a clock, so window and block edges are tested
 * to the millisecond. Each test builds its own object, most from the small limits below, and stays
 * clear of the limits it is not about.
 */
#include "smtpd/client_limits.h"

#include <gtest/gtest.h>

namespace vorlyn::smtpd {
namespace {

using Admission = ClientLimits::Admission;

// Low enough to reach in a few calls. The tests depend on these numbers, so changing one means
// recounting their steps.
ClientLimits::Limits Small() {
  ClientLimits::Limits limits;
  limits.max_sessions = 2;
  limits.max_connect_rate = 5;
  limits.max_auth_failures = 3;
  limits.auth_block_ms = 10'000;
  return limits;
}

// The first client makes four attempts in all, the refused one included, which stays within the
// rate of 5.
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
    // Releasing each time keeps the session limit of 2 out of play, so the sixth attempt can only
    // fail on rate.
    limits.Release("192.0.2.1");
  }
  EXPECT_EQ(limits.Admit("192.0.2.1", 1000), Admission::kTooFast);
  EXPECT_EQ(limits.Admit("192.0.2.1", 1000 + ClientLimits::kRateWindowMs), Admission::kAdmitted);
}

TEST(ClientLimitsTest, AuthFailuresAcrossSessionsRefuseAuthForAWhile) {
  ClientLimits limits(Small());
  limits.AuthFailed("192.0.2.1", 0);
  limits.AuthFailed("192.0.2.1", 100);
  EXPECT_FALSE(limits.AuthRefused("192.0.2.1", 200));
  limits.AuthFailed("192.0.2.1", 200);
  EXPECT_TRUE(limits.AuthRefused("192.0.2.1", 300));
  EXPECT_FALSE(limits.AuthRefused("192.0.2.2", 300));
  // The third failure came at 200, so the block covers 10199 and ends at exactly 10200.
  EXPECT_TRUE(limits.AuthRefused("192.0.2.1", 10'199));
  EXPECT_FALSE(limits.AuthRefused("192.0.2.1", 10'200)) << "the refusal is time-limited";
  // Failures spread wider than the window never add up.
  ClientLimits spread(Small());
  // Every second step starts a new window: failures at 0 and 6000 count to two, then 12000 is past
  // 10000 and counts as one again. The limit of 3 is never reached.
  for (uint64_t t = 0; t < 100'000; t += 6000) spread.AuthFailed("192.0.2.3", t);
  EXPECT_FALSE(spread.AuthRefused("192.0.2.3", 100'000));
}

// The first three addresses share the prefix 2001:db8:1:2 and so one entry with two sessions; the
// fourth differs within the first 64 bits and has its own.
TEST(ClientLimitsTest, IPv6ClientsCountPerSlash64) {
  ClientLimits limits(Small());
  EXPECT_EQ(limits.Admit("2001:db8:1:2::1", 0), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("2001:db8:1:2:ffff::9", 0), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("2001:db8:1:2::77", 0), Admission::kTooManySessions);
  EXPECT_EQ(limits.Admit("2001:db8:1:3::1", 0), Admission::kAdmitted);
}

TEST(ClientLimitsTest, TheTableStaysBoundedUnderAFloodOfAddresses) {
  ClientLimits limits(Small());
  for (size_t i = 0; i < ClientLimits::kMaxClients + 1000; ++i) {
    const std::string client = "10." + std::to_string(i >> 16) + "." +
                               std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
    EXPECT_EQ(limits.Admit(client, 0), Admission::kAdmitted);
    limits.Release(client);
  }
  EXPECT_EQ(limits.size(), ClientLimits::kMaxClients) << "full, and new clients pass uncounted";
  // Once the entries are idle, a sweep makes room again.
  EXPECT_EQ(limits.Admit("192.0.2.9", ClientLimits::kRateWindowMs), Admission::kAdmitted);
  // All 50000 entries were released and their rate window has just ended, so the sweep drops them
  // and only the new client remains.
  EXPECT_EQ(limits.size(), 1u);
}

// Default limits are all zero. No session is released here, so a thousand stay open at once, and
// AuthFailed returns before it counts anything.
TEST(ClientLimitsTest, ZeroTurnsALimitOff) {
  ClientLimits limits(ClientLimits::Limits{});
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limits.Admit("192.0.2.1", 0), Admission::kAdmitted);
  for (int i = 0; i < 100; ++i) limits.AuthFailed("192.0.2.1", 0);
  EXPECT_FALSE(limits.AuthRefused("192.0.2.1", 0));
}

}  // namespace
}  // namespace vorlyn::smtpd
