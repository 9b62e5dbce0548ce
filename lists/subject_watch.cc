#include "lists/subject_watch.h"

#include <mutex>
#include <vector>

#include "host/host_services.h"
#include "lists/subject_filter.h"
#include "stats/statistics.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::lists {
namespace {

// An entry lives 45 minutes from its making, however often the subject is seen since.
constexpr uint64_t kWatchWindowMs = 2700000;
// Sightings counted before the next one is judged spam.
constexpr int32_t kLimitSameClient = 10;
constexpr int32_t kLimitReply = 5;
constexpr int32_t kLimitOther = 2;
// A check that met more free entries than this compacts the list.
constexpr int kCompactAfterFree = 9;

struct SubjectTrackArray {
  std::mutex mu;  // the watch lock; taken before the filter lock
  // Guarded by mu.
  std::vector<SubjectTrack> entries;
};

SubjectTrackArray& Watch() {
  static SubjectTrackArray watch;
  return watch;
}

bool IsTrailingNoise(char c) {
  return c == ' ' || c == ',' || c == '-' || c == '/' || (c >= '0' && c <= '9') || c == '[' ||
         c == ']';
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
  if (subject.empty()) return SubjectSighting::kIgnored;
  const uint32_t subject_hash = support::StrHash(support::Widen(subject));
  const uint32_t ip_hash = support::StrHash(support::Widen(client_ip));
  const uint64_t now = support::GetTickCount64();
  int free = 0;
  SubjectSighting result = SubjectSighting::kNew;
  {
    SubjectTrackArray& watch = Watch();
    std::lock_guard<std::mutex> lock(watch.mu);
    SubjectTrack* found = nullptr;
    for (SubjectTrack& entry : watch.entries) {
      if (entry.Count == 0) {
        ++free;
        continue;
      }
      if (now - entry.TimeStamp > kWatchWindowMs) {
        entry.Count = 0;
        ++free;
        continue;
      }
      if (entry.SubjectHash == subject_hash) {
        found = &entry;
        break;
      }
    }
    if (found == nullptr) {
      watch.entries.push_back({ip_hash, subject_hash, now, 1});
    } else {
      const int32_t limit = found->IPHash == ip_hash                        ? kLimitSameClient
                            : subject.find("Re:") != std::string_view::npos ? kLimitReply
                                                                            : kLimitOther;
      if (found->Count > limit) {
        SubjectFilterAdd(subject);  // the filter lock, inside the watch lock
        found->Count = 0;
        result = SubjectSighting::kSpam;
      } else {
        ++found->Count;
        result = SubjectSighting::kCounted;
      }
    }
  }
  if (result == SubjectSighting::kSpam) stats::CountStatistic(stats::kSubjectFilterAdded, 1);
  if (free > kCompactAfterFree) SubjectWatchCompact();
  return result;
}

void SubjectWatchCompact() {
  size_t removed = 0;
  size_t remaining = 0;
  {
    SubjectTrackArray& watch = Watch();
    std::lock_guard<std::mutex> lock(watch.mu);
    removed = std::erase_if(watch.entries, [](const SubjectTrack& e) { return e.Count == 0; });
    remaining = watch.entries.size();
  }
  host::WriteLog(host::kLogGeneral, host::kPriorityInfo,
                 "Subject watch lines refreshed, " + std::to_string(removed) + " removed, " +
                     std::to_string(remaining) + " remaining.");
}

void ResetSubjectWatch() {
  SubjectTrackArray& watch = Watch();
  std::lock_guard<std::mutex> lock(watch.mu);
  watch.entries.clear();
  watch.entries.shrink_to_fit();
}

}  // namespace vorlyn::lists
