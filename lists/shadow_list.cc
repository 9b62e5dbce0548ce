/*
 * Keeps one mutex-guarded map from client key to an entry and the tick at which it ends. ShadowAdd
 * formats the local time into the entry and stores it; ShadowLookup hands back a copy while that
 * tick is still ahead. No timer clears the map: an expired entry goes when it is looked up, when a
 * new client meets a full map, or on a reset.
 */
#include "lists/shadow_list.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::lists {
namespace {

struct Stored {
  ShadowEntry entry;
  uint64_t expires;  // tick count
};

std::mutex g_mu;
std::unordered_map<std::string, Stored>& Entries() {  // guarded by g_mu
  static std::unordered_map<std::string, Stored> entries;
  return entries;
}

// Requires g_mu. Drops the expired entries; when still full, the one that ends first.
void MakeRoom(uint64_t now) {
  auto& entries = Entries();
  for (auto it = entries.begin(); it != entries.end();) {
    it = it->second.expires <= now ? entries.erase(it) : std::next(it);
  }
  // Past this check the map is full and so not empty, which begin() below relies on.
  if (entries.size() < kShadowLimit) return;
  auto first = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->second.expires < first->second.expires) first = it;
  }
  entries.erase(first);
}

}  // namespace

std::string FormatTime(int64_t seconds) {
  // Days since 1970 to the civil date (proleptic Gregorian).
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  // The division above rounds down before 1970 too, so rest stays within 0 to 86399: second -1
  // gives day -1 and rest 86399.
  const int64_t rest = seconds - days * 86400;
  // Counts from 1 March of year 0, so that a leap day comes last in its year. Day 11016 becomes
  // 730484; era 4, doe 146096, yoe 399, doy 365 and mp 11 then give 29 February 2000.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

void ShadowAdd(std::string_view client_key, std::string_view rule, uint64_t ttl_ms) {
  const uint64_t now = support::GetTickCount64();
  Stored stored{{std::string(rule), FormatTime(support::DateTimeToUnix(support::NowLocal()))},
                now + ttl_ms};
  std::lock_guard<std::mutex> lock(g_mu);
  auto& entries = Entries();
  const std::string key(client_key);
  // Only a new key needs room; adding a listed client again overwrites its entry and evicts
  // nobody.
  if (entries.find(key) == entries.end() && entries.size() >= kShadowLimit) MakeRoom(now);
  entries[key] = std::move(stored);
}

std::optional<ShadowEntry> ShadowLookup(std::string_view client_key) {
  const uint64_t now = support::GetTickCount64();
  std::lock_guard<std::mutex> lock(g_mu);
  auto& entries = Entries();
  const auto it = entries.find(std::string(client_key));
  if (it == entries.end()) return std::nullopt;
  if (it->second.expires <= now) {
    entries.erase(it);
    return std::nullopt;
  }
  return it->second.entry;
}

// Expired entries count too, until something removes them.
size_t ShadowSize() {
  std::lock_guard<std::mutex> lock(g_mu);
  return Entries().size();
}

void ResetShadowList() {
  std::lock_guard<std::mutex> lock(g_mu);
  Entries().clear();
}

}  // namespace vorlyn::lists
