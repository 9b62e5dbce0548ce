/*
 * Keeps a ring of one slot per minute, where each slot names its minute, so counts from a day
 * before are recognised as old.
 */
#include "admin/minute_history.h"

namespace vorlyn::admin {
namespace {

// The remainder of a negative minute is negative in C++: -1 becomes slot 1439.
size_t SlotOf(int64_t minute) {
  const int64_t r = minute % MinuteHistory::kMinutes;
  return static_cast<size_t>(r < 0 ? r + MinuteHistory::kMinutes : r);
}

}  // namespace

void MinuteHistory::Record(int64_t minute, const Counts& totals) {
  std::lock_guard<std::mutex> lock(mu_);
  Counts growth{};
  for (size_t s = 0; s < kSeries; ++s) {
    // Totals of 5, 8 and 2 add 0, 3 and 0.
    growth[s] = started_ && totals[s] >= last_[s] ? totals[s] - last_[s] : 0;
  }
  // Set before the early return, so growth seen while the clock is back is not counted later.
  last_ = totals;
  started_ = true;
  Slot& slot = slots_[SlotOf(minute)];
  // A slot that holds a later minute keeps it: the clock went back.
  if (slot.minute > minute) return;
  if (slot.minute < minute) {
    slot.minute = minute;
    slot.counts = Counts{};
  }
  for (size_t s = 0; s < kSeries; ++s) slot.counts[s] += growth[s];
}

std::vector<MinuteHistory::Counts> MinuteHistory::Window(int64_t now) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Counts> window;
  window.reserve(kMinutes);
  for (int64_t minute = now - kMinutes + 1; minute <= now; ++minute) {
    const Slot& slot = slots_[SlotOf(minute)];
    window.push_back(slot.minute == minute ? slot.counts : Counts{});
  }
  return window;
}

}  // namespace vorlyn::admin
