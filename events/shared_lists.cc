/*
 * Connects the plug-in's lists to the channel shared with other hosts. StartSharing reads the
 * settings, works out the bounds and opens the channel with Apply as its callback. Each entry that
 * arrives is then passed by its kind to the list it belongs to, until StopSharing closes the
 * channel.
 */
#include "events/shared_lists.h"

#include <algorithm>
#include <optional>
#include <string>

#include "events/host_blacklist.h"
#include "plugin/host_services.h"
#include "lists/subject_filter.h"
#include "lists/subject_watch.h"
#include "lists/watch_list.h"
#include "settings/settings.h"
#include "sharing/channel.h"
#include "sharing/sharing_settings.h"
#include "support/ini.h"

namespace vorlyn::events {
namespace {

// The rules' longest blacklisting, six hours; the default may be longer.
constexpr int64_t kLongestRuleTtlMs = 21600000;
// The subject watch list's window, the longest a shared sighting can be old.
constexpr int64_t kSubjectWindowMs = 2700000;
constexpr int32_t kMaxSharedCount = 1000000;

// One bit per kind, shifted by the kind's value; a kind handled in ApplySharedEntry needs its bit
// here too.
constexpr uint32_t kPluginKinds = (1u << kSharedBlacklist) | (1u << kSharedWatchAdd) |
                                  (1u << kSharedWatchRemove) | (1u << kSharedSubjectSeen) |
                                  (1u << kSharedSubjectLearned);

// Negative times become 0, since casting -1 to unsigned would give an enormous time.
uint64_t Age(int64_t ms) { return ms > 0 ? static_cast<uint64_t>(ms) : 0; }

void VORLYN_CDECL Apply(const SharedEntry* entry, void* /*context*/) {
  // The add-on calls this through a C-style callback, so no exception may leave it; an entry that
  // throws is given up.
  try {
    if (entry != nullptr) ApplySharedEntry(*entry);
  } catch (...) {
  }
}

}  // namespace

void ApplySharedEntry(const SharedEntry& e) {
  // Building a string_view from a null pointer is undefined, so null texts become empty ones.
  const std::string_view key = e.key != nullptr ? e.key : "";
  const std::string_view subject = e.subject != nullptr ? e.subject : "";
  switch (e.kind) {
    case kSharedBlacklist:
      ApplySharedBlacklisting(key, Age(e.ms));
      break;
    case kSharedWatchAdd:
      lists::ApplySharedWatch(e.list, key, Age(e.ms), e.count);
      break;
    case kSharedWatchRemove:
      lists::ApplySharedWatchRemove(e.list, key);
      break;
    case kSharedSubjectSeen:
      lists::ApplySharedSighting(subject, key, Age(e.ms), e.count);
      break;
    case kSharedSubjectLearned:
      lists::SubjectFilterAddShared(subject, Age(e.ms));
      break;
    default:
      break;
  }
}

void StartSharing() {
  support::IniList ini;
  support::LoadIniFile("vorlyn.ini", ini, '=');
  const std::optional<sharing::SharingSettings> settings =
      sharing::ReadSharingSettings(ini, [](bool refused, std::string line) {
        host::WriteLog(host::kLogGeneral, refused ? host::kPriorityFailure : host::kPriorityInfo,
                       line);
      });
  // Freed before the early return, so both outcomes release the list.
  support::FreeIniList(ini);
  if (!settings) return;
  SharingConfig bounds{};
  // The bound must cover the default too, because BlacklistHost shares a ttl of 0 as the default's
  // full length. A default of 24 hours raises it to 86400000, while one of 3 hours leaves it at
  // 21600000.
  bounds.max_ttl_ms =
      std::max<int64_t>(kLongestRuleTtlMs, static_cast<int64_t>(settings::BlacklistTtlMs()));
  bounds.max_window_ms = std::max<int64_t>(
      kSubjectWindowMs, static_cast<int64_t>(settings::WatchlistTimeLimitMs()));
  bounds.max_subject = static_cast<int32_t>(lists::kMaxWatchedSubject);
  bounds.max_count = kMaxSharedCount;
  sharing::OpenChannel(*settings, kPluginKinds, bounds, Apply);
}

void StopSharing() { sharing::CloseChannel(); }

}  // namespace vorlyn::events
