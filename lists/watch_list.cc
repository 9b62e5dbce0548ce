#include "lists/watch_list.h"

namespace vorlyn::lists {

bool WatchRing::Check(std::string_view, bool, uint64_t, int32_t, uint64_t) { return false; }
void WatchRing::Add(std::string_view, uint64_t, uint64_t) {}
void WatchRing::Remove(std::string_view) {}
void WatchRing::Clear() {}
bool WatchlistCheck(std::string_view, bool) { return false; }
void WatchlistAdd(std::string_view) {}
void WatchlistRemove(std::string_view) {}
bool BadSenderCheck(std::string_view, bool) { return false; }
void BadSenderAdd(std::string_view) {}
void ResetWatchLists() {}

}  // namespace vorlyn::lists
