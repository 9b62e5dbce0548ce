/*
 * Calls RaiseDescriptorLimit() on the test process itself and compares its budget with what the
 * system then reports.
 */
#include "hostkit/descriptor_limit.h"

#include <sys/resource.h>

#include "gtest/gtest.h"

namespace vorlyn::hostkit {
namespace {

TEST(DescriptorLimitTest, RaisesTheSoftLimitAndSaysWhatFits) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const DescriptorBudget budget = RaiseDescriptorLimit(100, 3);
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  // The raised limit stays in force for the rest of the process.
  EXPECT_EQ(after.rlim_cur, after.rlim_max);
  EXPECT_EQ(budget.limit, budget.hard_limit);
  // 100 sessions of 3 and the reserve of 64 make 364.
  EXPECT_EQ(budget.needed, 100 * 3 + kReservedDescriptors);
  EXPECT_EQ(budget.max_sessions, (budget.limit - kReservedDescriptors) / 3);
  // Nothing to hold per session still counts one.
  EXPECT_EQ(RaiseDescriptorLimit(10, 0).needed, 10 + kReservedDescriptors);
}

}  // namespace
}  // namespace vorlyn::hostkit
