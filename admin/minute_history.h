// A per-minute history of a few running totals over the last 24 hours, for the admin page's
// plot: each Record() adds what each total grew since the last one to the minute it is made
// in. Minutes are whole minutes since the epoch, passed in by the caller. Internally locked;
// any thread may call.
#ifndef VORLYN_ADMIN_MINUTE_HISTORY_H_
#define VORLYN_ADMIN_MINUTE_HISTORY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vorlyn::admin {

class MinuteHistory {
 public:
  static constexpr size_t kSeries = 3;
  static constexpr int64_t kMinutes = 24 * 60;
  using Counts = std::array<int64_t, kSeries>;

  // totals: the running total of each series now. The first record and a total that fell
  // (its source was removed and made again) only set the starting point.
  void Record(int64_t minute, const Counts& totals);
  // The counts of the kMinutes minutes that end with now, oldest first; minutes without a
  // record count 0.
  std::vector<Counts> Window(int64_t now) const;

 private:
  struct Slot {
    int64_t minute = -1;  // the minute the counts belong to
    Counts counts{};
  };

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::array<Slot, kMinutes> slots_{};
  bool started_ = false;
  Counts last_{};
};

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_MINUTE_HISTORY_H_
