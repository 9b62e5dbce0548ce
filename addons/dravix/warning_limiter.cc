/*
 * Keeps a time and a count per key; a warning let through restarts both.
 */
#include "addons/dravix/warning_limiter.h"

namespace vorlyn::dravix {

bool WarningLimiter::Allow(const std::string& key, uint64_t now, uint64_t* held_back) {
  auto [it, inserted] = keys_.try_emplace(key, State{now, 0});
  if (inserted) {
    *held_back = 0;
    return true;
  }
  State& state = it->second;
  // The subtraction is unsigned, so now must not be earlier than last_written.
  if (now - state.last_written < interval_ms_) {
    ++state.held_back;
    return false;
  }
  *held_back = state.held_back;
  state = State{now, 0};
  return true;
}

}  // namespace vorlyn::dravix
