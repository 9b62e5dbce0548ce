// The subject watch list: how often each subject was seen in the last 45 minutes, and from
// which client first. A subject seen too often is added to the subject filter. Entries are
// found through a keyed hash index and told apart by their text; the list is bounded
// (settings::SubjectWatchLimit, the oldest entry goes first). Guarded by the watch lock, held
// only for the lookup and change; any thread may call these.
#ifndef VORLYN_LISTS_SUBJECT_WATCH_H_
#define VORLYN_LISTS_SUBJECT_WATCH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::lists {

struct SubjectTrack {
  std::string Subject;   // the normalised subject
  std::string ClientIp;  // the client that sent it first
  uint64_t TimeStamp = 0;
  int32_t Count = 0;
  // The distinct client networks it came from (keyed hashes of support::ClientNetworkText),
  // kept only while a site asks for more than one and only up to the number it asks for.
  std::vector<uint64_t> Networks;
};

// Longer subjects are not watched (they are still matched against the filter): the bound
// keeps what one entry and one learned signature can cost.
constexpr size_t kMaxWatchedSubject = 200;

enum class SubjectSighting {
  kIgnored,  // empty subject, or longer than kMaxWatchedSubject
  kNew,      // "New subject line added to watch list."
  kCounted,  // "Watch counter incremented for subject line."
  kSpam,     // "Probably spam, subject added to Vorlyn filter."
};

// The subject of a Subject header line: the header name cut off and trailing blanks, digits,
// ",", "-", "/", "[" and "]" removed (never the first character).
std::string NormaliseSubject(std::string_view line);

// Counts one sighting of a normalised subject from client_ip. A subject judged spam leaves the
// list, is added to the filter and counted in statistics item 400. It is judged spam when its
// count is over its limit and it came from settings::SubjectLearnNetworks() client networks;
// short of those it goes on being counted. Expired entries are removed on the way, a bounded
// number per call; when ten or more went, that is logged.
SubjectSighting SubjectWatchCheck(std::string_view subject, std::string_view client_ip);
// A sighting another host shared, counted here but never judged (the judgement falls on
// this host's own next sighting) and not shared again. count 0: one sighting now; otherwise
// the shared count since age_ms ago, merged with this host's count as the larger. client_ip's
// network counts among the subject's networks.
void ApplySharedSighting(std::string_view subject, std::string_view client_ip, uint64_t age_ms,
                         int32_t count);
// Removes every expired entry and logs how many went and how many are left.
void SubjectWatchCompact();
size_t SubjectWatchSize();

// Empty list (load).
void ResetSubjectWatch();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_SUBJECT_WATCH_H_
