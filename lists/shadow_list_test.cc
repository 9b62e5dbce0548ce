/*
 * Runs the list on a fake clock, so that entries expire when a test moves the ticks, without
 * waiting. The list is shared by the whole process, hence the reset before and after each fixture
 * test. FormatTime depends on its argument alone and is tested without the fixture.
 */
#include "lists/shadow_list.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testing/fake_clock.h"

namespace vorlyn::lists {
namespace {

using testing::FakeClock;

class ShadowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::SetTicks(1000000);
    ResetShadowList();
  }
  void TearDown() override { ResetShadowList(); }
};

TEST_F(ShadowListTest, KeepsTheRuleUntilTheListingWouldHaveEnded) {
  ShadowAdd("192.0.2.1", "ForgedGreeting", 60000);
  const auto entry = ShadowLookup("192.0.2.1");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->rule, "ForgedGreeting");
  EXPECT_EQ(entry->when.size(), 19u);
  EXPECT_FALSE(ShadowLookup("192.0.2.2").has_value());
  // Moves to tick 1060000, exactly the entry's end, which already counts as expired.
  FakeClock::Advance(60000);
  EXPECT_FALSE(ShadowLookup("192.0.2.1").has_value());
  // The failed lookup above erased the entry; expiry alone would leave it counted.
  EXPECT_EQ(ShadowSize(), 0u);
}

TEST_F(ShadowListTest, StaysWithinItsLimitDroppingTheEntryThatEndsFirst) {
  for (size_t i = 0; i < kShadowLimit; ++i) {
    ShadowAdd("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), "SblAtGreeting",
              100000 + i);
  }
  EXPECT_EQ(ShadowSize(), kShadowLimit);
  ShadowAdd("192.0.2.9", "HostileHost", 500000);
  EXPECT_EQ(ShadowSize(), kShadowLimit);
  EXPECT_FALSE(ShadowLookup("10.0.0.0").has_value());  // the one nearest its end
  EXPECT_TRUE(ShadowLookup("10.0.0.1").has_value());
  EXPECT_TRUE(ShadowLookup("192.0.2.9").has_value());
  // Listing a client again replaces its entry and takes no room.
  ShadowAdd("192.0.2.9", "ForgedGreeting", 500000);
  EXPECT_EQ(ShadowSize(), kShadowLimit);
  EXPECT_EQ(ShadowLookup("192.0.2.9")->rule, "ForgedGreeting");
}

TEST(ShadowListTime, FormatsCivilTime) {
  EXPECT_EQ(FormatTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatTime(951782400 + 3661), "2000-02-29 01:01:01");
  EXPECT_EQ(FormatTime(1798761600), "2027-01-01 00:00:00");
}

}  // namespace
}  // namespace vorlyn::lists
