#include "events/subject_check.h"

namespace vorlyn::events {

bool SubjectIsSpam(Session&) { return false; }

}  // namespace vorlyn::events
