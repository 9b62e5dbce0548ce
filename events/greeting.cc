#include "events/greeting.h"

namespace vorlyn::events {

std::string AnalyzeGreeting(std::string_view, std::string_view, bool, bool) { return {}; }
bool IsOwnAddress(std::string_view) { return false; }

}  // namespace vorlyn::events
