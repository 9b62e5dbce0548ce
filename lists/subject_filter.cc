#include "lists/subject_filter.h"

namespace vorlyn::lists {

void LoadSpamSignatures() {}
bool SubjectFilterMatch(std::string_view) { return false; }
void SubjectFilterAdd(std::string_view) {}
std::vector<std::string> SubjectFilterEntries() { return {}; }
void ReplaceSubjectFilter(std::vector<std::string>) {}
void ResetSubjectFilter() {}

}  // namespace vorlyn::lists
