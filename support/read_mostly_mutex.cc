#include "support/read_mostly_mutex.h"

#include <atomic>

namespace vorlyn::support {

size_t ReadMostlyMutex::ThreadStripe() {
  // Written once per thread: the counter is the only memory the threads share here.
  static std::atomic<size_t> next{0};
  constinit thread_local size_t stripe = kStripes;
  if (stripe == kStripes) stripe = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return stripe;
}

void ReadMostlyMutex::lock() {
  writers_.fetch_add(1, std::memory_order_relaxed);
  for (Stripe& stripe : stripes_) stripe.mu.lock();
}

void ReadMostlyMutex::unlock() {
  for (Stripe& stripe : stripes_) stripe.mu.unlock();
  if (writers_.fetch_sub(1, std::memory_order_release) == 1) writers_.notify_all();
}

void ReadMostlyMutex::lock_shared() {
  for (int writers = writers_.load(std::memory_order_acquire); writers != 0;
       writers = writers_.load(std::memory_order_acquire)) {
    writers_.wait(writers, std::memory_order_acquire);
  }
  stripes_[ThreadStripe()].mu.lock();
}

}  // namespace vorlyn::support
