// The subjects each message in progress has already counted on the subject watch list, so
// that a message counts a normalised subject once however many Subject lines it carries.
// Keyed by the connection's TransactionId, from its first Subject line to the end of its data
// or the connection's close. Internally locked; any thread may call these.
#ifndef VORLYN_LISTS_MESSAGE_SUBJECTS_H_
#define VORLYN_LISTS_MESSAGE_SUBJECTS_H_

#include <cstdint>
#include <string_view>

namespace vorlyn::lists {

// True the first time the message on connection meets subject, and records it. A message
// counts at most a few distinct subjects; past them it answers false.
bool FirstInMessage(uint32_t connection, std::string_view subject);
// The message on connection is complete (end of data) or gone (close).
void EndMessageSubjects(uint32_t connection);
void ResetMessageSubjects();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_MESSAGE_SUBJECTS_H_
