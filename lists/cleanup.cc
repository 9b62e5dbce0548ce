#include "lists/cleanup.h"

namespace vorlyn::lists {

void StartCleanup() {}
void CleanupIfDue() {}
void RefreshBlacklist() {}
void CleanTransactions() {}
void ResetBlacklist() {}

}  // namespace vorlyn::lists
