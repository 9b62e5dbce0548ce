#include "lists/cleanup.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "lists/host_texts.h"
#include "lists/ipv6_listings.h"
#include "lists/subject_filter.h"
#include "stats/statistics.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::lists {
namespace {

constexpr uint64_t kSweepIntervalMs = 3600000;

// 0 until StartCleanup runs, so without that call a sweep is due as soon as the tick count passes
// an hour.
std::atomic<uint64_t> g_last_sweep_tick{0};

}  // namespace

void StartCleanup() { g_last_sweep_tick.store(support::GetTickCount64()); }

void CleanupIfDue() {
  if (host::Quorrel() == nullptr) return;
  const uint64_t now = support::GetTickCount64();
  uint64_t last = g_last_sweep_tick.load();
  // Exactly 3600000 ms is not yet due; 3600001 is.
  if (now - last <= kSweepIntervalMs) return;
  // Two close events meeting at the hour: only the one that moves the tick sweeps.
  if (!g_last_sweep_tick.compare_exchange_strong(last, now)) return;
  RefreshBlacklist();
  CleanTransactions();
  ExpireLearnedSignatures();
}

void RefreshBlacklist() {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return;
  // The tracker's entries and the IPv6 networks listed beside them are one blacklist. Reported
  // before the sweep, so that the host's peak sees the largest size.
  auto count = [quorrel] {
    const size_t total = quorrel->BlacklistCount() + Ipv6ListingCount();
    return static_cast<int32_t>(std::min<size_t>(total, INT32_MAX));
  };
  stats::CountStatistic(stats::kBlacklistedPeak, count());
  const size_t removed = quorrel->RebuildBlacklist(0) + SweepIpv6Listings();
  PruneHostTexts();
  const auto removed_text =
      support::IntToStrDec(static_cast<int32_t>(std::min<size_t>(removed, INT32_MAX)));
  stats::CountStatistic(stats::kBlacklistedVorlynNow, count());
  host::WriteLog(host::kLogGeneral, host::kPriorityInfo,
                 u"Blacklist refreshed, " + removed_text + u" items removed, " +
                     support::IntToStrDec(count()) + u" remaining.");
}

void CleanTransactions() {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return;
  const uint16_t removed = quorrel->RefreshDictionary();
  // A run that removes nothing is not logged, unlike the blacklist line, which is written even for
  // 0 items.
  if (removed == 0) return;
  host::WriteLog(
      host::kLogGeneral, host::kPriorityInfo,
      u"Transaction list cleaned, " + support::IntToStrDec(removed) + u" entries removed.");
}

void ResetBlacklist() {
  const host::QuorrelApi* quorrel = host::Quorrel();
  if (quorrel == nullptr) return;
  quorrel->RebuildBlacklist(1);
  ResetHostTexts();
  ResetIpv6Listings();
  // The current count follows the reset; the totals of listings stay.
  const size_t left = quorrel->BlacklistCount() + Ipv6ListingCount();
  stats::CountStatistic(stats::kBlacklistedVorlynNow,
                        static_cast<int32_t>(std::min<size_t>(left, INT32_MAX)));
  host::WriteLog(host::kLogGeneral, host::kPrioritySuccess, u"Vorlyn: Blacklist has been reset");
}

}  // namespace vorlyn::lists
