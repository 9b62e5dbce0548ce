// The subject filter: signatures of spam subjects, loaded from "smtpspam.sig" at start-up,
// grown by the subject watch list and replaced by the dialog. Guarded by the filter lock;
// any thread may call these.
#ifndef VORLYN_LISTS_SUBJECT_FILTER_H_
#define VORLYN_LISTS_SUBJECT_FILTER_H_

#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::lists {

// Replaces the filter with the non-empty lines of "smtpspam.sig" in the current directory
// (CR LF or LF line ends, no trimming; empty when it cannot be read) and logs which.
void LoadSpamSignatures();
// A signature of fewer than 5 characters matches only an equal subject; a longer one matches
// a subject that contains it.
// Case-sensitive.
bool SubjectFilterMatch(std::string_view subject);
// Appends a learned subject; CR, LF and NUL in it become blanks, as the list is saved one
// entry per line. An empty subject is not added.
void SubjectFilterAdd(std::string_view subject);

// For the dialog: the signatures in order, and a whole new list (empty entries dropped).
std::vector<std::string> SubjectFilterEntries();
void ReplaceSubjectFilter(std::vector<std::string> entries);

// Empty filter (load).
void ResetSubjectFilter();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_SUBJECT_FILTER_H_
