/*
 * Checks the outbox's rules with records whose keys carry a push number, so order and losses can
 * be read from what Take returns. Three tests run on one thread and trace drops, wakes and a
 * returned batch. The last sets four producers against one consumer and checks only that no record
 * goes missing uncounted.
 */
#include "addons/velmar/outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorlyn::velmar {
namespace {

Record Numbered(int i) {
  Record r;
  r.kind = kSharedBlacklist;
  r.key = std::to_string(i);
  return r;
}

TEST(OutboxTest, FullQueueDropsAndCountsNewRecords) {
  Outbox outbox(3, nullptr);
  for (int i = 0; i < 5; ++i) outbox.Push(Numbered(i));
  EXPECT_EQ(outbox.size(), 3u);
  EXPECT_EQ(outbox.dropped(), 2u);
  std::vector<Record> batch = outbox.Take(10);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0].key, "0");
  EXPECT_EQ(batch[2].key, "2");
}

TEST(OutboxTest, WakesOnlyWhenTheQueueWasEmpty) {
  int wakes = 0;
  Outbox outbox(10, [&wakes] { ++wakes; });
  outbox.Push(Numbered(1));
  outbox.Push(Numbered(2));
  EXPECT_EQ(wakes, 1);
  // Emptying the queue re-arms the wake, so the next push calls it again.
  outbox.Take(10);
  outbox.Push(Numbered(3));
  EXPECT_EQ(wakes, 2);
}

TEST(OutboxTest, ReturnedBatchGoesBackInFrontInOrder) {
  Outbox outbox(4, nullptr);
  for (int i = 0; i < 3; ++i) outbox.Push(Numbered(i));
  std::vector<Record> batch = outbox.Take(2);  // 0, 1
  outbox.Push(Numbered(3));
  outbox.Push(Numbered(4));  // queue: 2, 3, 4
  outbox.Return(std::move(batch));  // room for one: 0 is dropped, 1 goes in front
  EXPECT_EQ(outbox.dropped(), 1u);
  std::vector<Record> all = outbox.Take(10);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].key, "1");
  EXPECT_EQ(all[1].key, "2");
  EXPECT_EQ(all[3].key, "4");
}

TEST(OutboxTest, ConcurrentPushesAreAllTakenOrCounted) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  // 20000 pushes meet a limit of 8000, so the split between taken and dropped depends on timing
  // and only the sum is fixed.
  Outbox outbox(8000, nullptr);
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::thread consumer([&] {
    while (!done.load() || outbox.size() > 0) taken += static_cast<int>(outbox.Take(100).size());
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&outbox, t] {
      for (int i = 0; i < kEach; ++i) outbox.Push(Numbered(t * kEach + i));
    });
  }
  for (std::thread& p : producers) p.join();
  // Set after the producers are joined, so once the consumer sees it and an empty queue, nothing
  // more can arrive.
  done.store(true);
  consumer.join();
  EXPECT_EQ(static_cast<uint64_t>(taken.load()) + outbox.dropped(),
            static_cast<uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace vorlyn::velmar
