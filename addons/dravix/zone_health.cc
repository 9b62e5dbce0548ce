/*
 * Decides which zones' answers may be used, from periodic probes of two test names per zone.
 * ProbeDue claims the due zones under the lock, asks for their names in one batch with the lock
 * released, then locks again to judge the pairs and set health and next probe time. Usable and
 * Count work on the same entries, found by zone name, and Snapshot copies them out. Names and
 * answers are matched by position alone: the k-th due zone owns answers 2k and 2k+1.
 */
#include "addons/dravix/zone_health.h"

#include <algorithm>
#include <utility>

namespace vorlyn::dravix {
namespace {

// Longest wait before an unhealthy zone is asked again. A shorter probe interval wins: 30000 ms
// stays 30000, while 600000 becomes 60000.
constexpr uint64_t kRetryMs = 60000;

std::string StatusText(const CachedAnswer& a) {
  switch (a.status) {
    case AnswerStatus::kFailed:
      return "no answer";
    case AnswerStatus::kRefused:
      return "a refusal (127.255.255.0/24)";
    case AnswerStatus::kUnusable:
      return "an answer that is no list's";
    default:
      return "a listing";
  }
}

}  // namespace

ZoneHealth::ZoneHealth(std::vector<ZoneState> zones, uint64_t interval_ms, LogSink log)
    : interval_ms_(interval_ms), log_(std::move(log)) {
  for (ZoneState& z : zones) zones_.push_back(Entry{std::move(z)});
}

// The entry that should be listed is looked at first, so when both answers are bad the reason
// gives that one's status. Its mere absence only warns.
std::string ZoneHealth::Judge(const CachedAnswer& listed, const CachedAnswer& unlisted,
                              bool* warning) {
  *warning = false;
  for (const CachedAnswer* a : {&listed, &unlisted}) {
    if (a->status == AnswerStatus::kFailed || a->status == AnswerStatus::kRefused ||
        a->status == AnswerStatus::kUnusable) {
      return "its test entries got " + StatusText(*a);
    }
  }
  if (unlisted.status == AnswerStatus::kListed) {
    return "it lists the test entry that no list may list";
  }
  *warning = listed.status != AnswerStatus::kListed;
  return {};
}

void ZoneHealth::ProbeDue(BlocklistService& service, uint64_t now) {
  if (interval_ms_ == 0) return;
  std::vector<size_t> due;
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < zones_.size(); ++i) {
      Entry& e = zones_[i];
      // The flag keeps a second thread off a zone while the lock is released for the round trip.
      if (e.probing || now < e.next_probe) continue;
      e.probing = true;
      due.push_back(i);
      const std::string& zone = e.state.zone;
      names.push_back((e.state.address ? "2.0.0.127." : "test.") + zone);
      names.push_back((e.state.address ? "1.0.0.127." : "invalid.") + zone);
    }
  }
  if (due.empty()) return;
  std::vector<CachedAnswer> answers;
  try {
    answers = service.ProbeNames(names);
  } catch (...) {
    answers.clear();
  }
  // Pads a short or emptied result with failures: a probe that throws turns its zones unhealthy,
  // and the indexing below stays in range.
  answers.resize(names.size(), CachedAnswer{AnswerStatus::kFailed, {}, {}});
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t k = 0; k < due.size(); ++k) {
      Entry& e = zones_[due[k]];
      e.probing = false;
      bool warning = false;
      const std::string why = Judge(answers[2 * k], answers[2 * k + 1], &warning);
      const int32_t healthy = why.empty() ? 1 : 0;
      // An unhealthy zone is asked again sooner, so that protection comes back soon.
      e.next_probe = now + (healthy == 1 ? interval_ms_ : std::min(interval_ms_, kRetryMs));
      if (warning && !e.warned_missing_entry) {
        e.warned_missing_entry = true;
        lines.push_back("zone " + e.state.zone +
                        " does not list its test entry; its answers are used all the same");
      }
      // Health starts at -1, which equals neither result, so the first probe counts as a change
      // and is logged too.
      if (healthy == e.state.healthy) continue;
      if (healthy == 0) {
        ++e.state.turned_unhealthy;
        lines.push_back("zone " + e.state.zone + " is unhealthy: " + why +
                        "; its answers are not used until a probe passes");
      } else {
        lines.push_back("zone " + e.state.zone + " is healthy");
      }
      e.state.healthy = healthy;
    }
  }
  // Written after the lock is released, so a slow sink does not hold up Usable or Count.
  for (const std::string& line : lines) log_(line);
}

bool ZoneHealth::Usable(const std::string& zone) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Entry& e : zones_) {
    // Both 1 and -1 pass, so a zone is used until a probe has failed.
    if (e.state.zone == zone) return e.state.healthy != 0;
  }
  return true;
}

void ZoneHealth::Count(const std::string& zone, AnswerStatus status) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Entry& e : zones_) {
    if (e.state.zone != zone) continue;
    if (status == AnswerStatus::kListed) ++e.state.listings;
    if (status == AnswerStatus::kFailed || status == AnswerStatus::kRefused ||
        status == AnswerStatus::kUnusable) {
      ++e.state.errors;
    }
    return;
  }
}

std::vector<ZoneState> ZoneHealth::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ZoneState> out;
  for (const Entry& e : zones_) out.push_back(e.state);
  return out;
}

std::vector<ZoneState> ZonesOf(const DravixConfig& config) {
  std::vector<ZoneState> zones;
  // The first mention of a zone decides whether it is asked with addresses; a later list with the
  // same zone text changes nothing.
  const auto add = [&zones](const std::string& zone, bool address) {
    for (const ZoneState& z : zones) {
      if (z.zone == zone) return;
    }
    ZoneState z;
    z.zone = zone;
    z.address = address;
    zones.push_back(std::move(z));
  };
  add(config.ip_zone, true);
  add(config.domain_zone, false);
  for (const DnsList& list : config.lists) add(list.zone, list.query == ListQuery::kIp);
  return zones;
}

}  // namespace vorlyn::dravix
