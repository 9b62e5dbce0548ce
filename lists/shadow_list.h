// The shadow blacklist: the clients that an observed rule would have blacklisted, so that their
// next connections can be logged as the refusals they would have been. Keyed by the client's
// list key (settings::ClientKey); at most kShadowLimit entries (when full, the entry nearest
// its end makes room). Internally locked; any thread may call these.
#ifndef VORLYN_LISTS_SHADOW_LIST_H_
#define VORLYN_LISTS_SHADOW_LIST_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::lists {

inline constexpr size_t kShadowLimit = 10000;

struct ShadowEntry {
  std::string rule;  // the rule that would have listed the client
  std::string when;  // local time of that, "YYYY-MM-DD HH:MM:SS"
};

// ttl_ms: how long the listing would have lasted.
void ShadowAdd(std::string_view client_key, std::string_view rule, uint64_t ttl_ms);
// The entry, while it would still have been in force.
std::optional<ShadowEntry> ShadowLookup(std::string_view client_key);
size_t ShadowSize();
void ResetShadowList();

// "YYYY-MM-DD HH:MM:SS" of seconds since 1970.
std::string FormatTime(int64_t seconds);

}  // namespace vorlyn::lists

#endif  // VORLYN_LISTS_SHADOW_LIST_H_
