#include "events/verification.h"

namespace vorlyn::events {

bool VerifyAddress(Session&, std::string_view, int) { return true; }
std::string VrfyArgument(std::string_view) { return {}; }
std::optional<std::string> FindPrimaryServer(std::string_view) { return std::nullopt; }
std::string QueryPrimaryServer(std::string_view, std::string_view) { return "0"; }

}  // namespace vorlyn::events
