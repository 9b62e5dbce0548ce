// Lets one warning per key through per interval of the millisecond clock and counts the ones
// it holds back, so that a blocklist that refuses every query writes one line an hour, not one
// per query. Not locked: its owner serialises every call.
#ifndef VORLYN_ADDONS_DRAVIX_WARNING_LIMITER_H_
#define VORLYN_ADDONS_DRAVIX_WARNING_LIMITER_H_

#include <cstdint>
#include <map>
#include <string>

namespace vorlyn::dravix {

class WarningLimiter {
 public:
  explicit WarningLimiter(uint64_t interval_ms) : interval_ms_(interval_ms) {}

  // True when a warning for key may be written at now; then *held_back is the number of
  // warnings for key that were held back since the last one written.
  bool Allow(const std::string& key, uint64_t now, uint64_t* held_back);

 private:
  struct State {
    uint64_t last_written;
    uint64_t held_back;
  };
  uint64_t interval_ms_;
  std::map<std::string, State> keys_;
};

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_WARNING_LIMITER_H_
