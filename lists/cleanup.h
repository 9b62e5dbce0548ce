// Clean-up of the tracker's tables: expired blacklist entries (the IPv6 listings beside them
// too) and stale transactions, at most once an hour, and the administrator's blacklist reset.
// Nothing to do without quorrel.
// Any thread may call these.
#ifndef VORLYN_LISTS_CLEANUP_H_
#define VORLYN_LISTS_CLEANUP_H_

namespace vorlyn::lists {

// LastSweepTick := now (load).
void StartCleanup();
// RefreshBlacklist, CleanTransactions and the removal of expired learned subject signatures,
// when more than an hour passed since the last sweep.
void CleanupIfDue();
void RefreshBlacklist();
void CleanTransactions();
void ResetBlacklist();

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_CLEANUP_H_
