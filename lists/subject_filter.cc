#include "lists/subject_filter.h"

namespace vorlyn::lists {

void LoadSpamSignatures() {}

}  // namespace vorlyn::lists
