// The health of each zone the library asks: RFC 5782's test entries are asked of every zone
// before it is first used and again every ProbeMinutes (127.0.0.2 must be listed, 127.0.0.1
// must not; for a domain zone "test" and "invalid"). A zone whose probe gets no answer, a
// refusal (127.255.255.0/24), a foreign answer, or a listing of the entry that must not be
// listed is unhealthy: its answers are not used until a probe passes (asked every minute while
// unhealthy). Each change writes one line. A zone that merely lacks its test entry stays in use, with one warning.
// Internally locked; any thread may call it. The lock is never held while a probe runs.
#ifndef VORLYN_ADDONS_DRAVIX_ZONE_HEALTH_H_
#define VORLYN_ADDONS_DRAVIX_ZONE_HEALTH_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "addons/dravix/answer_cache.h"
#include "addons/dravix/blocklist_service.h"
#include "addons/dravix/log_sink.h"

namespace vorlyn::dravix {

struct ZoneState {
  std::string zone;
  bool address = true;   // asked with addresses (else with domains)
  int32_t healthy = -1;  // 1 healthy, 0 unhealthy, -1 not probed yet
  uint64_t listings = 0;
  uint64_t errors = 0;  // refusals, foreign answers, failures
  uint64_t turned_unhealthy = 0;
};

class ZoneHealth {
 public:
  // interval_ms 0: no probes, every zone is used.
  ZoneHealth(std::vector<ZoneState> zones, uint64_t interval_ms, LogSink log);

  // Probes the zones that are due at now (if another thread is probing them, it does not
  // wait): at most one probe round trip.
  void ProbeDue(BlocklistService& service, uint64_t now);
  // Whether the zone's answers may be used: not known to be unhealthy.
  bool Usable(const std::string& zone) const;
  // Counts an answer of the zone.
  void Count(const std::string& zone, AnswerStatus status);
  std::vector<ZoneState> Snapshot() const;

  // What a probe's two answers mean: empty when it passed, else why the zone is unhealthy;
  // *warning is set when it passed without listing its test entry.
  static std::string Judge(const CachedAnswer& listed, const CachedAnswer& unlisted, bool* warning);

 private:
  struct Entry {
    ZoneState state;
    uint64_t next_probe = 0;
    bool probing = false;
    bool warned_missing_entry = false;
  };

  const uint64_t interval_ms_;
  const LogSink log_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Entry> zones_;
};

// The zones of the settings, each once: the [DNSBL] zones and every list's.
std::vector<ZoneState> ZonesOf(const DravixConfig& config);

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_ZONE_HEALTH_H_
