// ReadMostlyMutex: a reader-writer lock for a table that every session reads and few change.
// A reader locks only its thread's stripe, a mutex on cache lines of its own, so readers on
// different threads write nothing that another thread reads; a writer locks every stripe in
// turn, so it waits for all readers and they for it. New readers hold back while a writer
// waits, so a stream of readers cannot starve it. It meets the SharedMutex requirements
// (std::lock_guard for writers, std::shared_lock for readers). Any thread may use it; a
// thread must not take it twice.
#ifndef VORLYN_SUPPORT_READ_MOSTLY_MUTEX_H_
#define VORLYN_SUPPORT_READ_MOSTLY_MUTEX_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vorlyn::support {

class ReadMostlyMutex {
 public:
  // Threads take stripes in turn, so up to this many threads read without sharing one.
  static constexpr size_t kStripes = 32;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared() { stripes_[ThreadStripe()].mu.unlock(); }

 private:
  // Two cache lines: some processors fetch lines in pairs.
  struct alignas(128) Stripe {
    std::mutex mu;
  };
  // The calling thread's stripe, the same for the whole life of the thread.
  static size_t ThreadStripe();

  // Writers that want the lock or hold it; read by every reader, changed by writers only, under
  // gate_mu_. Readers that find it non-zero wait on gate_cv_ (a condition variable rather than
  // an atomic wait, whose fallback where the system has no futex can lose a wake-up).
  alignas(128) std::atomic<int> writers_{0};
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  std::array<Stripe, kStripes> stripes_;
};

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_READ_MOSTLY_MUTEX_H_
