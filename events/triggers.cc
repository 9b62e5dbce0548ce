#include "events/triggers.h"

namespace vorlyn::events {

void AddTrigger(Session&, int) {}
bool HasTrigger(Session&, int) { return false; }
std::optional<std::string> FindAddedHeader(Session&, std::string_view) { return std::nullopt; }
void AddHeaderLine(Session&, std::string_view, int32_t) {}
void WriteTagHeaders(Session&, uint32_t, int32_t) {}
void FinishTagHeaders(Session&) {}
bool CleanSoFar(Session&) { return true; }
std::string FlagNames(int32_t, uint32_t) { return {}; }

}  // namespace vorlyn::events
