#include "lists/subject_watch.h"

namespace vorlyn::lists {

std::string NormaliseSubject(std::string_view line) { return std::string(line); }
SubjectSighting SubjectWatchCheck(std::string_view, std::string_view) {
  return SubjectSighting::kIgnored;
}
void SubjectWatchCompact() {}
void ResetSubjectWatch() {}

}  // namespace vorlyn::lists
