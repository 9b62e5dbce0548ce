// The health of the DNS list zones in the host's statistics: category "DNSBL", three items per
// zone ("zone healthy {zone=<zone>}", "zone listings {zone=<zone>}", "zone errors
// {zone=<zone>}"; the admin page's /metrics makes them vorlyn_dnsbl_zone_healthy{zone="..."}
// and so on), made when a zone is first reported, and updated when a figure changes; the
// count of zones found unhealthy goes to item 550 of category "Vorlyn". Internally locked.
#ifndef VORLYN_STATS_ZONE_STATISTICS_H_
#define VORLYN_STATS_ZONE_STATISTICS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_interface.h"

namespace vorlyn::stats {

struct ZoneFigures {
  std::string zone;
  int32_t healthy = -1;  // 1, 0, or -1 when not probed yet
  int32_t listings = 0;
  int32_t errors = 0;
  int32_t turned_unhealthy = 0;
};

// At most this many zones are shown.
constexpr size_t kMaxZoneItems = 40;

void ReportZoneStatistics(const std::vector<ZoneFigures>& zones);
void RemoveZoneStatistics(const HostInterface* block);

}  // namespace vorlyn::stats

#endif  // VORLYN_STATS_ZONE_STATISTICS_H_
