#include "tracker/sweep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>

namespace vorlyn::tracker {
namespace {

TEST(AgeAtTest, StampAfterNowIsAgeZero) {
  EXPECT_EQ(AgeAt(1000, 400), 600u);
  EXPECT_EQ(AgeAt(1000, 1000), 0u);
  EXPECT_EQ(AgeAt(1000, 1001), 0u);
}

TEST(RemoveDueTest, CountsRemovalsModulo65536) {
  struct Case {
    uint32_t due;
    uint16_t want;
  } const cases[] = {{0, 0}, {1, 1}, {65'535, 65'535}, {65'536, 0}, {65'537, 1}};
  for (const Case& c : cases) {
    std::unordered_map<uint32_t, bool> map;
    for (uint32_t k = 0; k < c.due; ++k) map[k] = true;
    map[c.due] = false;
    EXPECT_EQ(RemoveDue(map, [](bool due) { return due; }), c.want) << c.due << " due";
    EXPECT_EQ(map.size(), 1u) << c.due << " due";
  }
}

// Every key in one bucket: removal inside a chain is where a visit-and-erase loop that steps
// past the erased element would skip its neighbour.
struct OneBucket {
  size_t operator()(uint32_t) const { return 0; }
};

TEST(RemoveDueTest, SkipsNoDueNeighbourInOneBucket) {
  std::unordered_map<uint32_t, int, OneBucket> map;
  for (uint32_t k = 0; k < 50; ++k) map[k] = (k % 3 == 0) ? 1 : 0;  // 1: keep
  const uint16_t removed = RemoveDue(map, [](int keep) { return keep == 0; });
  EXPECT_EQ(removed, 33);
  EXPECT_EQ(map.size(), 17u);
  for (const auto& [key, keep] : map) EXPECT_EQ(keep, 1) << key;
}

}  // namespace
}  // namespace vorlyn::tracker
