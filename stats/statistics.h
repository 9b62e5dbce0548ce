// The statistics category "Vorlyn" in the host's display: its items, the updates, the
// per-hour connection figure and the share of terminated connections. Updates come from any
// event thread without a lock; the host takes each update as one call.
#ifndef VORLYN_STATS_STATISTICS_H_
#define VORLYN_STATS_STATISTICS_H_

#include <cstdint>

#include "abi/host_interface.h"

namespace vorlyn::stats {

// Item ids.
enum : int32_t {
  kConnections = 100,
  kConnectionsPerHour = 101,
  kConnectionsPerHourPeak = 102,
  kVerifyRequests = 110,
  kTerminated = 200,
  kBlacklistedVorlyn = 300,
  kBlacklistedPeak = 301,
  kBlacklistedVorlynNow = 302,
  kBlacklistedShortTerm = 310,
  kSubjectFilterAdded = 400,
  kDnsblCacheSize = 500,
  kDnsblPeakCacheSize = 501,
  kDnsblCacheHits = 502,
  kDnsblCacheHitRate = 503,
  kSbl = 510,
  kXbl = 520,
  kPbl = 530,
  kDbl = 540,
  kDnsblZonesUnhealthy = 550,
  kSharingOutages = 600,
  kSharingDropped = 601,
  kSharingForged = 602,
  // Observed refusals, one item per rule (kObservedFirst plus the rule's number), and the
  // connections that the shadow blacklist would have refused.
  kObservedFirst = 700,
  kWouldBeRefused = 750,
};

// Starts the per-hour figure afresh. Runs at load.
void StartStatistics();
// Creates the category once, then the items once (while the mode is not 0).
void RegisterStatistics();
// Adds an item that only some settings need (counted), once, while statistics are on.
void RegisterLateItem(int32_t id, const char* label);
// StatsUpdate with the category handle.
void CountStatistic(int32_t id, int32_t value);
// Removes the category. The handles stay, as the host may hand them back on a new start.
void RemoveStatistics(const HostInterface* block);
// Connections ended by the plug-in, in percent of all; 255 when unknown.
uint8_t TerminatedPercent();
// The per-hour figure: the connections of the last 60 minutes, counted per minute as item 100
// counts them (called at the end of a greeting; the peak item keeps the highest).
void UpdateConnectionRate();
// The number of entries on the tracker's blacklist now: the current count and the peak.
// Called after each listing, each hourly sweep and each reset.
void ReportBlacklistSize(int32_t entries);

// Forgets the handles (for a fresh start of the module).
void ResetStatistics();

}  // namespace vorlyn::stats

#endif  // VORLYN_STATS_STATISTICS_H_
