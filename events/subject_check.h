// The subject check of the header stage: normalises a Subject header line and asks the subject
// filter and the subject watch list whether it is spam. Any thread may call it.
#ifndef VORLYN_EVENTS_SUBJECT_CHECK_H_
#define VORLYN_EVENTS_SUBJECT_CHECK_H_

#include "events/session.h"

namespace vorlyn::events {

// The record's Line is the Subject header line. Writes the session notes of the check.
bool SubjectIsSpam(Session& session);
// The subject filter alone (no watch list, nothing learned): whether it knows the subject.
bool SubjectKnownToFilter(Session& session);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_SUBJECT_CHECK_H_
