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
  {
    std::lock_guard<std::mutex> gate(gate_mu_);
    writers_.fetch_add(1, std::memory_order_relaxed);
  }
  for (Stripe& stripe : stripes_) stripe.mu.lock();
}

void ReadMostlyMutex::unlock() {
  for (Stripe& stripe : stripes_) stripe.mu.unlock();
  bool last;
  {
    std::lock_guard<std::mutex> gate(gate_mu_);
    last = writers_.fetch_sub(1, std::memory_order_release) == 1;
  }
  if (last) gate_cv_.notify_all();
}

void ReadMostlyMutex::lock_shared() {
  // The gate is taken only while a writer wants the lock; the usual path reads one atomic.
  if (writers_.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> gate(gate_mu_);
    gate_cv_.wait(gate, [this] { return writers_.load(std::memory_order_acquire) == 0; });
  }
  stripes_[ThreadStripe()].mu.lock();
}

}  // namespace vorlyn::support
