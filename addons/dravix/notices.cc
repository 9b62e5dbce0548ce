/*
 * A bounded first-in, first-out queue of log lines: Add puts in at the back, Take hands out from
 * the front.
 */
#include "addons/dravix/notices.h"

#include "support/text.h"

namespace vorlyn::dravix {

void Notices::Add(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (lines_.size() >= kMaxNotices) {
    lines_.pop_front();
    ++given_up_;
  }
  lines_.push_back(support::SingleLine(line));
}

std::optional<std::string> Notices::Take() {
  std::lock_guard<std::mutex> lock(mu_);
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  // Reset once reported, so each lost line is counted in one message only.
  if (given_up_ > 0) {
    line += " (" + std::to_string(given_up_) + " earlier lines given up)";
    given_up_ = 0;
  }
  return line;
}

}  // namespace vorlyn::dravix
