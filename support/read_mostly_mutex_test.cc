// Readers and writers on more threads than the lock has stripes: a reader never sees a
// writer's half-made change, and writers finish while readers keep coming. Run under
// ThreadSanitizer it also shows that every access is ordered by the lock.
#include "support/read_mostly_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace vorlyn::support {
namespace {

TEST(ReadMostlyMutexTest, ReadersNeverSeeAHalfWrittenPairAndWritersFinish) {
  ReadMostlyMutex mu;
  // Guarded by mu; a writer sets both to the same value, one after the other.
  uint64_t first = 0, second = 0;
  std::atomic<bool> writers_done{false};
  std::atomic<int> torn{0};
  std::atomic<uint64_t> reads{0};

  // The readers read without a pause until the writers are done: the writers must still
  // get through.
  std::vector<std::thread> readers;
  for (size_t i = 0; i < ReadMostlyMutex::kStripes + 2; ++i) {
    readers.emplace_back([&] {
      while (!writers_done.load()) {
        std::shared_lock<ReadMostlyMutex> lock(mu);
        if (first != second) torn.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  constexpr uint64_t kWrites = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&] {
      for (uint64_t n = 1; n <= kWrites; ++n) {
        std::lock_guard<ReadMostlyMutex> lock(mu);
        first = n;
        std::this_thread::yield();
        second = n;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  writers_done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(first, kWrites);
  EXPECT_EQ(second, kWrites);
}

}  // namespace
}  // namespace vorlyn::support
