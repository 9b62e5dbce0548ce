// The subject watch list: how often each subject was seen in the last 45 minutes, and from
// which client first. A subject seen too often is added to the subject filter. Guarded by
// the watch lock, which is taken before the filter lock; any thread may call these.
#ifndef VORLYN_LISTS_SUBJECT_WATCH_H_
#define VORLYN_LISTS_SUBJECT_WATCH_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlyn::lists {

struct SubjectTrack {
  uint32_t IPHash = 0;
  uint32_t SubjectHash = 0;
  uint64_t TimeStamp = 0;
  int32_t Count = 0;  // 0: free
};

enum class SubjectSighting {
  kIgnored,  // empty subject
  kNew,      // "New subject line added to watch list."
  kCounted,  // "Watch counter incremented for subject line."
  kSpam,     // "Probably spam, subject added to Vorlyn filter."
};

// The subject of a Subject header line: the header name cut off and trailing blanks, digits,
// ",", "-", "/", "[" and "]" removed (never the first character).
std::string NormaliseSubject(std::string_view line);

// Counts one sighting of a normalised subject from client_ip. A subject judged spam is added
// to the filter and counted in statistics item 400. Compacts the list when ten or more free
// entries were met.
SubjectSighting SubjectWatchCheck(std::string_view subject, std::string_view client_ip);
// Removes the free entries and logs how many went and how many are left.
void SubjectWatchCompact();

// Empty list (load).
void ResetSubjectWatch();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_SUBJECT_WATCH_H_
