// The subject filter: signatures of spam subjects, loaded from "smtpspam.sig".
#ifndef VORLYN_LISTS_SUBJECT_FILTER_H_
#define VORLYN_LISTS_SUBJECT_FILTER_H_

namespace vorlyn::lists {

// Loads the filter from "smtpspam.sig" in the current directory. The filter starts empty; the
// loader fills it once subject signatures are read (a missing file leaves it empty).
void LoadSpamSignatures();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_SUBJECT_FILTER_H_
