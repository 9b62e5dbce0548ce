// ShardLock: the lock of one tracker shard. Held for a few dozen instructions (a probe of a
// small table), almost never contended, and taken about twenty times in every session: it
// takes one atomic exchange to lock and a plain store to unlock, where a mutex pays an atomic
// instruction and a library call for each. A waiter spins briefly and then yields its core, so
// a holder that lost its core gets it back. Meets the Lockable requirements.
#ifndef VORLYN_TRACKER_SHARD_LOCK_H_
#define VORLYN_TRACKER_SHARD_LOCK_H_

#include <atomic>
#include <thread>

namespace vorlyn::tracker {

class ShardLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      // Wait on a plain read, so that waiters do not take the line from the holder.
      for (int spins = 0; held_.load(std::memory_order_relaxed); ++spins) {
        if (spins < kSpins) {
          Pause();
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  bool try_lock() noexcept {
    return !held_.load(std::memory_order_relaxed) &&
           !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpins = 100;
  static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<bool> held_{false};
};

}  // namespace vorlyn::tracker

#endif  // VORLYN_TRACKER_SHARD_LOCK_H_
