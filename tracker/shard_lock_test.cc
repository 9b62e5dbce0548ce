#include "tracker/shard_lock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlyn::tracker {
namespace {

// More threads than this machine has cores, so that holders lose their core while waiters
// spin and yield: every increment must still land once.
TEST(ShardLockTest, ExcludesAcrossThreadsThatOutnumberTheCores) {
  ShardLock lock;
  uint64_t plain_counter = 0;  // guarded by lock; a lost update shows in the total
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<ShardLock> guard(lock);
        const uint64_t seen = plain_counter;
        if (i % 64 == 0) std::this_thread::yield();  // hold it across a lost core now and then
        plain_counter = seen + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(plain_counter, static_cast<uint64_t>(kThreads) * kRounds);
}

TEST(ShardLockTest, TryLockFailsWhileHeldAndSucceedsAfter) {
  ShardLock lock;
  ASSERT_TRUE(lock.try_lock());
  bool other = true;
  std::thread([&] { other = lock.try_lock(); }).join();
  EXPECT_FALSE(other);
  lock.unlock();
  std::thread([&] {
    other = lock.try_lock();
    if (other) lock.unlock();
  }).join();
  EXPECT_TRUE(other);
}

}  // namespace
}  // namespace vorlyn::tracker
