// ParkedThread: a thread that waits, doing nothing, for its owner's lifetime. A host that
// calls the plug-in always runs several threads, but a benchmark process may have only one,
// and while it does the C library takes and releases its locks without atomic instructions.
// A benchmark that holds one of these measures its one-thread figures as a host sees them,
// so that a two-thread figure compares against the same costs.
#ifndef VORLYN_BENCH_PARKED_THREAD_H_
#define VORLYN_BENCH_PARKED_THREAD_H_

#include <condition_variable>
#include <mutex>
#include <thread>

class ParkedThread {
 public:
  ParkedThread()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mu_);
          cv_.wait(lock, [this] { return done_; });
        }) {}
  ~ParkedThread() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // Guarded by mu_.
  std::thread thread_;
};

#endif  // VORLYN_BENCH_PARKED_THREAD_H_
