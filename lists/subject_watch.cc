#include "lists/subject_watch.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <unordered_map>

#include "plugin/host_services.h"
#include "lists/subject_filter.h"
#include "settings/settings.h"
#include "sharing/channel.h"
#include "stats/statistics.h"
#include "support/hash.h"
#include "support/ip_address.h"
#include "support/utils.h"

namespace vorlyn::lists {
namespace {

// An entry lives 45 minutes from its making, however often the subject is seen since.
constexpr uint64_t kWatchWindowMs = 2700000;
// Sightings counted before the next one is judged spam.
constexpr int32_t kLimitSameClient = 10;
constexpr int32_t kLimitReply = 5;
constexpr int32_t kLimitOther = 2;
// A check that removed more expired entries than this logs the refresh.
constexpr size_t kLogAfterRemoved = 9;
// Expired entries one check removes at most, so that no check pays for a whole hour at once.
constexpr size_t kMaxExpiredPerCheck = 1024;
// Entries a shared sighting steps over to find its place by age.
constexpr int kMaxPlacementSteps = 64;

using Entries = std::list<SubjectTrack>;

struct SubjectTrackArray {
  std::mutex mu;  // the watch lock
  // Guarded by mu. entries run oldest first (entries are made in clock order and never
  // renewed); index finds an entry by its subject text, which the entry owns.
  Entries entries;
  std::unordered_map<std::string_view, Entries::iterator, support::KeyedTextHash, std::equal_to<>>
      index;
  bool full_logged = false;
};

SubjectTrackArray& Watch() {
  static SubjectTrackArray watch;
  return watch;
}

bool IsTrailingNoise(char c) {
  return c == ' ' || c == ',' || c == '-' || c == '/' || (c >= '0' && c <= '9') || c == '[' ||
         c == ']';
}

bool IsExpired(const SubjectTrack& entry, uint64_t now) {
  return now - entry.TimeStamp > kWatchWindowMs;
}

// Requires: watch.mu held.
void Erase(SubjectTrackArray& watch, Entries::iterator it) {
  watch.index.erase(std::string_view(it->Subject));
  watch.entries.erase(it);
}

// Requires: watch.mu held. Removes expired entries from the old end, at most max.
size_t RemoveExpired(SubjectTrackArray& watch, uint64_t now, size_t max) {
  size_t removed = 0;
  while (removed < max && !watch.entries.empty() && IsExpired(watch.entries.front(), now)) {
    Erase(watch, watch.entries.begin());
    ++removed;
  }
  return removed;
}

// The networks a sighting must add to before the subject can be learned; 0: none kept.
size_t NetworksNeeded() {
  const int32_t needed = settings::SubjectLearnNetworks();
  return needed > 1 ? static_cast<size_t>(needed) : 0;
}

// Adds client's network to the entry's; true when it has come from needed networks.
bool CountNetwork(SubjectTrack& entry, std::string_view client, size_t needed) {
  if (needed == 0) return true;
  if (entry.Networks.size() >= needed) return true;
  const uint64_t network = support::KeyedHash(support::ClientNetworkText(client));
  if (std::find(entry.Networks.begin(), entry.Networks.end(), network) == entry.Networks.end()) {
    entry.Networks.push_back(network);
  }
  return entry.Networks.size() >= needed;
}

void LogRefresh(size_t removed, size_t remaining) {
  host::WriteLog(host::kLogGeneral, host::kPriorityInfo,
                 "Subject watch lines refreshed, " + std::to_string(removed) + " removed, " +
                     std::to_string(remaining) + " remaining.");
}

}  // namespace

std::string NormaliseSubject(std::string_view line) {
  // "Subject:" is eight characters in any letter case; one blank may follow it.
  const size_t name_length = line.size() > 8 && line[8] == ' ' ? 9 : 8;
  if (line.size() <= name_length) return {};
  std::string_view subject = line.substr(name_length);
  while (subject.size() > 1 && IsTrailingNoise(subject.back())) subject.remove_suffix(1);
  return std::string(subject);
}

SubjectSighting SubjectWatchCheck(std::string_view subject, std::string_view client_ip) {
  if (subject.empty() || subject.size() > kMaxWatchedSubject) return SubjectSighting::kIgnored;
  const uint64_t now = support::GetTickCount64();
  const size_t limit = static_cast<size_t>(std::max(settings::SubjectWatchLimit(), 1));
  const size_t networks_needed = NetworksNeeded();
  size_t removed = 0;
  size_t remaining = 0;
  bool log_full = false;
  SubjectSighting result = SubjectSighting::kNew;
  {
    SubjectTrackArray& watch = Watch();
    std::lock_guard<std::mutex> lock(watch.mu);
    removed = RemoveExpired(watch, now, kMaxExpiredPerCheck);
    auto found = watch.index.find(subject);
    if (found != watch.index.end() && IsExpired(*found->second, now)) {
      Erase(watch, found->second);
      ++removed;
      found = watch.index.end();
    }
    if (found == watch.index.end()) {
      if (watch.entries.size() >= limit) {
        log_full = !watch.full_logged;
        watch.full_logged = true;
        while (watch.entries.size() >= limit) Erase(watch, watch.entries.begin());
      } else {
        watch.full_logged = false;
      }
      watch.entries.push_back({std::string(subject), std::string(client_ip), now, 1, {}});
      auto it = std::prev(watch.entries.end());
      watch.index.emplace(std::string_view(it->Subject), it);
      CountNetwork(*it, client_ip, networks_needed);
    } else {
      SubjectTrack& entry = *found->second;
      const int32_t entry_limit = entry.ClientIp == client_ip                      ? kLimitSameClient
                                  : subject.find("Re:") != std::string_view::npos ? kLimitReply
                                                                                  : kLimitOther;
      const bool enough_networks = CountNetwork(entry, client_ip, networks_needed);
      if (entry.Count > entry_limit && enough_networks) {
        Erase(watch, found->second);
        result = SubjectSighting::kSpam;
      } else {
        // Short of networks, a subject goes on being counted for its whole window.
        if (entry.Count < INT32_MAX) ++entry.Count;
        result = SubjectSighting::kCounted;
      }
    }
    remaining = watch.entries.size();
  }
  if (result == SubjectSighting::kSpam) {
    SubjectFilterAdd(subject);
    stats::CountStatistic(stats::kSubjectFilterAdded, 1);
    sharing::ShareLearnedSubject(subject, settings::LearnedSignatureLifetimeMs());
  } else if (result != SubjectSighting::kIgnored) {
    sharing::ShareSubjectSeen(subject, client_ip, kWatchWindowMs);
  }
  if (log_full) {
    host::WriteLog(host::kLogGeneral, host::kPriorityInfo,
                   "Vorlyn: Subject watch list reached the limit of " + std::to_string(limit) +
                       " entries, the oldest are dropped");
  }
  if (removed > kLogAfterRemoved) LogRefresh(removed, remaining);
  return result;
}

void ApplySharedSighting(std::string_view subject, std::string_view client_ip, uint64_t age_ms,
                         int32_t count) {
  if (subject.empty() || subject.size() > kMaxWatchedSubject) return;
  const uint64_t now = support::GetTickCount64();
  if (age_ms > kWatchWindowMs || age_ms > now) return;
  const uint64_t first = now - age_ms;
  const size_t limit = static_cast<size_t>(std::max(settings::SubjectWatchLimit(), 1));
  const size_t networks_needed = NetworksNeeded();
  SubjectTrackArray& watch = Watch();
  std::lock_guard<std::mutex> lock(watch.mu);
  auto found = watch.index.find(subject);
  if (found != watch.index.end() && IsExpired(*found->second, now)) {
    Erase(watch, found->second);
    found = watch.index.end();
  }
  if (found != watch.index.end()) {
    SubjectTrack& entry = *found->second;
    entry.Count = count <= 0 ? entry.Count + (entry.Count < INT32_MAX ? 1 : 0)
                             : std::max(entry.Count, count);
    CountNetwork(entry, client_ip, networks_needed);
    return;
  }
  while (watch.entries.size() >= limit) Erase(watch, watch.entries.begin());
  // Entries run oldest first, which the expiry from the front relies on: a shared entry goes
  // where its start belongs, looked for over a bounded stretch from the young end; further
  // back it is taken as starting with the entry it would have followed.
  auto at = watch.entries.end();
  uint64_t stamp = first;
  for (int steps = 0; at != watch.entries.begin(); ++steps) {
    auto before = std::prev(at);
    if (before->TimeStamp <= first) break;
    if (steps == kMaxPlacementSteps) {
      stamp = watch.entries.back().TimeStamp;
      break;
    }
    at = before;
  }
  if (stamp != first) at = watch.entries.end();
  auto it = watch.entries.insert(
      at, {std::string(subject), std::string(client_ip), stamp, count <= 0 ? 1 : count, {}});
  watch.index.emplace(std::string_view(it->Subject), it);
  CountNetwork(*it, client_ip, networks_needed);
}

void SubjectWatchCompact() {
  size_t removed = 0;
  size_t remaining = 0;
  {
    SubjectTrackArray& watch = Watch();
    std::lock_guard<std::mutex> lock(watch.mu);
    removed = RemoveExpired(watch, support::GetTickCount64(), SIZE_MAX);
    remaining = watch.entries.size();
  }
  LogRefresh(removed, remaining);
}

size_t SubjectWatchSize() {
  SubjectTrackArray& watch = Watch();
  std::lock_guard<std::mutex> lock(watch.mu);
  return watch.entries.size();
}

void ResetSubjectWatch() {
  SubjectTrackArray& watch = Watch();
  std::lock_guard<std::mutex> lock(watch.mu);
  watch.index.clear();
  watch.entries.clear();
  watch.full_logged = false;
}

}  // namespace vorlyn::lists
