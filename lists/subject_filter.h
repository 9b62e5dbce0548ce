// The subject filter: signatures of spam subjects, loaded from "smtpspam.sig" at start-up,
// grown by the subject watch list and replaced by the dialog. Signatures an administrator wrote
// never expire; learned ones carry the time they were learned, expire after the learned
// signature lifetime, are bounded in number (the oldest learned go first) and match only a
// subject equal to them (a learned subject is what was seen whole, repeatedly). Matching works
// on an immutable snapshot taken under the lookup lock; changes are built outside it and
// swapped in. Internally locked; any thread may call these.
#ifndef VORLYN_LISTS_SUBJECT_FILTER_H_
#define VORLYN_LISTS_SUBJECT_FILTER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::lists {

// Replaces the filter with the non-empty lines of "smtpspam.sig" in the current directory
// (CR LF or LF line ends, no trimming; empty when it cannot be read) and logs which. A line
// that "smtpspam.learned" lists with its learn time is a learned signature (left out once it
// has expired); any other is the administrator's.
void LoadSpamSignatures();
// The same for a reload while running: learned signatures that the file does not list (learned
// since the last save) stay, with their learn times.
void ReloadSpamSignatures();
// A learned signature, and one of fewer than 5 characters, matches only an equal subject; an
// administrator's signature of 5 characters or more matches a subject that contains it.
// Case-sensitive. Expired learned signatures match nothing.
bool SubjectFilterMatch(std::string_view subject);
// Appends a learned subject; CR, LF and NUL in it become blanks, as the list is saved one
// entry per line. An empty subject is not added.
void SubjectFilterAdd(std::string_view subject);

// A subject another host learned age_ms ago: added as learned at that time, unless it has
// expired or is listed already. Nothing is shared back.
void SubjectFilterAddShared(std::string_view subject, uint64_t age_ms);

// For the dialog: the live signatures in order, and a whole new list (empty entries dropped;
// an entry equal to a learned signature stays learned, with its learn time).
std::vector<std::string> SubjectFilterEntries();
void ReplaceSubjectFilter(std::vector<std::string> entries);
// The learn times of the live learned signatures, as "smtpspam.learned" holds them: one line
// per signature, "<seconds since 1970> <signature>" and CR LF. The dialog's Save writes it
// beside "smtpspam.sig", which stays one signature per line.
std::string LearnedSignatureFileText();
inline constexpr const char* kLearnedSignatureFile = "smtpspam.learned";

// Removes expired learned signatures for good (the hourly clean-up).
void ExpireLearnedSignatures();

// Empty filter (load).
void ResetSubjectFilter();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_SUBJECT_FILTER_H_
