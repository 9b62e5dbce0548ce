/*
 * Checks which counter id and log line Observe gives for a verdict, and that the counts then show
 * up in a rendered StatisticsStore. The second test follows the order a front end needs: create
 * the category, register the items, then update by the ids that Observe returns.
 */
#include "hostkit/observe_mode.h"

#include <gtest/gtest.h>

#include "abi/host_interface.h"

namespace vorlyn::hostkit {
namespace {

TEST(ObserveModeTest, EachRefusalIsObservedUnderItsKindAndNothingElse) {
  const ObserveMode on(true, 20);
  const struct {
    int32_t verdict;
    std::optional<int32_t> item;  // nullopt: carried out, not observed
  } cases[] = {
      {kVerdictContinue, std::nullopt},
      {5, std::nullopt},
      {kVerdictRefuse, 20},
      {kVerdictDrop, 21},
      {kVerdictDropBlacklist, 22},
      {-9, 21},  // carried out as a drop by both servers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict);
    const auto observed = on.Observe(c.verdict, "550 5.7.1 no");
    // A mismatch ends the test here, so the lines below never read an empty optional.
    ASSERT_EQ(observed.has_value(), c.item.has_value());
    if (!observed) continue;
    EXPECT_EQ(observed->item, *c.item);
    EXPECT_EQ(observed->line, "observe: verdict " + std::to_string(c.verdict) +
                                  " carried out as continue: 550 5.7.1 no");
  }
  const ObserveMode off(false, 20);
  for (const int32_t verdict : {-1, -2, -3}) EXPECT_FALSE(off.Observe(verdict, "x").has_value());
}

TEST(ObserveModeTest, CountersLandInTheFrontEndsCategory) {
  StatisticsStore stats;
  const int32_t category = stats.CreateCategory("front");
  const ObserveMode mode(true, 11);
  mode.AddItems(stats, category);
  // Each of these is a refusal and the mode is on, so the result can be dereferenced unchecked.
  // Counts of 1, 0 and 2 tell the three items apart.
  for (const int32_t verdict : {-3, -1, -3}) stats.Update(category, mode.Observe(verdict, "")->item, 1);
  const std::string text = stats.Render();
  EXPECT_NE(text.find("Observed refusals (-1) = 1"), std::string::npos) << text;
  EXPECT_NE(text.find("Observed drops (-2) = 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Observed drops with blacklisting (-3) = 2"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorlyn::hostkit
