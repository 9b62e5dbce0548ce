// The C exports of dravix.so. The query service is made on the first call, from "vorlyn.ini"
// in the current directory, and freed when the library is unloaded. Each wrapper reads the
// clock once, converts its arguments and stops every exception. Warnings go to the log
// function the plug-in set (the host's log), else to standard error and to the notices that
// DravixNextNotice hands out.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <type_traits>

#include "abi/addon_exports.h"
#include "addons/dravix/ares_resolver.h"
#include "addons/dravix/blocklist_service.h"
#include "addons/dravix/config.h"
#include "abi/dravix_exports.h"
#include "addons/dravix/list_query.h"
#include "addons/dravix/log_sink.h"
#include "addons/dravix/notices.h"
#include "addons/dravix/query_name.h"
#include "addons/dravix/zone_health.h"
#include "support/text.h"
#include "support/utils.h"

#define DRAVIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace vorlyn::dravix {
namespace {

// Lines for the host's log, taken by the plug-in through DravixNextNotice.
Notices& HostNotices() {
  static Notices notices;
  return notices;
}

std::atomic<DravixLogFn> g_log{nullptr};
std::atomic<void*> g_log_context{nullptr};

// A warning goes to the log function the plug-in set; without one, to standard error and to
// the notices, so that a host that takes them still logs it once.
void Warn(std::string_view line) {
  const DravixLogFn log = g_log.load(std::memory_order_acquire);
  if (log == nullptr) {
    WriteStderrLine(line);
    HostNotices().Add(line);
    return;
  }
  const std::string text = "dravix: " + support::SingleLine(line);
  log(text.c_str(), g_log_context.load(std::memory_order_acquire));
}

// The service and the health of its zones, made together.
struct Library {
  std::unique_ptr<BlocklistService> service;
  std::unique_ptr<ZoneHealth> health;
};

std::unique_ptr<BlocklistService> MakeService() {
  // The settings' lines wait until the key that they must not show is known.
  std::vector<std::string> lines;
  DravixConfig config = LoadDravixConfig(
      "vorlyn.ini", [&lines](std::string_view line) { lines.emplace_back(line); });
  LogSink sink = [key = config.dqs_key](std::string_view line) { Warn(HideKey(line, key)); };
  for (const std::string& line : lines) sink(line);
  auto resolver = std::make_unique<AresResolver>(config.resolver, config.timeout_ms);
  return std::make_unique<BlocklistService>(std::move(config), std::move(resolver),
                                            std::move(sink));
}

std::unique_ptr<Library> MakeLibrary() {
  auto library = std::make_unique<Library>();
  library->service = MakeService();
  const DravixConfig& config = library->service->config();
  LogSink sink = [key = config.dqs_key](std::string_view line) { Warn(HideKey(line, key)); };
  library->health = std::make_unique<ZoneHealth>(
      ZonesOf(config), uint64_t{static_cast<uint32_t>(config.probe_minutes)} * 60000,
      std::move(sink));
  ZoneHealth* health = library->health.get();
  library->service->SetAnswerObserver(
      [health](const std::string& zone, AnswerStatus status) { health->Count(zone, status); });
  return library;
}

// Made once, by the first caller; a failure to make it is retried by the next call.
Library& TheLibrary() {
  static const std::unique_ptr<Library> library = MakeLibrary();
  return *library;
}

BlocklistService& Service() { return *TheLibrary().service; }

// Whether the zone that name would be asked under is not known to be unhealthy.
bool ZoneUsable(std::string_view name) {
  const DravixConfig& config = Service().config();
  const std::optional<BlocklistQuery> query =
      MakeBlocklistQuery(name, config.ip_zone, config.domain_zone);
  return !query || TheLibrary().health->Usable(query->zone);
}

// Probes the zones that are due; the caller's queries follow.
void ProbeDueZones(uint64_t now) { TheLibrary().health->ProbeDue(Service(), now); }

std::string_view ShortTextView(const unsigned char* text) {
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text) + 1, text[0]);
}

// Copies text into a field of n bytes, cut to fit, NUL-terminated.
void CopyText(std::string_view text, char* field, size_t n) {
  const size_t len = std::min(text.size(), n - 1);
  std::memcpy(field, text.data(), len);
  field[len] = '\0';
}

int32_t FillListReport(int32_t ask, std::string_view ip, std::string_view sender,
                       std::string_view helo, DravixListReport* report) {
  BlocklistService& service = Service();
  const std::vector<DnsList>& lists = service.config().lists;
  ListSubject subject;
  subject.ask = ask;
  subject.ip = ip;
  subject.sender = sender;
  subject.helo = helo;
  const uint64_t now = vorlyn::support::GetTickCount64();
  ProbeDueZones(now);
  std::vector<bool> usable;
  for (const DnsList& list : lists) usable.push_back(TheLibrary().health->Usable(list.zone));
  const ListsResult result = RunLists(service, lists, subject, now, &usable);
  std::memset(report, 0, sizeof *report);
  const size_t count = std::min<size_t>(lists.size(), DRAVIX_LISTS_MAX);
  for (size_t i = 0; i < count; ++i) {
    DravixListAnswer& out = report->lists[i];
    CopyText(lists[i].name, out.name, sizeof out.name);
    CopyText(HideKey(lists[i].zone, service.config().dqs_key), out.zone, sizeof out.zone);
    out.query = static_cast<int32_t>(lists[i].query);
    out.weight = lists[i].weight;
    out.trigger = lists[i].trigger;
    const ListOutcome& outcome = result.lists[i];
    out.state = static_cast<int32_t>(outcome.state);
    const size_t records = std::min<size_t>(outcome.records.size(), DRAVIX_RECORDS_MAX);
    for (size_t r = 0; r < records; ++r) out.records[r] = outcome.records[r];
    out.record_count = static_cast<int32_t>(records);
    // Printable characters only; the plug-in cuts the reply to fit.
    std::string txt;
    for (char c : outcome.txt) {
      const auto u = static_cast<unsigned char>(c);
      txt += (u < 0x20 || u == 0x7F) ? ' ' : c;
    }
    CopyText(txt, out.txt, sizeof out.txt);
  }
  report->count = static_cast<int32_t>(count);
  report->score = result.score;
  const auto dropped = static_cast<int32_t>(std::min<size_t>(result.dropped, 0x7FFFFFFE));
  if (result.hits > 0) {
    report->info = dropped == 0 ? kCacheHitOnly : -dropped;
  } else {
    report->info = dropped;
  }
  return report->count;
}

}  // namespace
}  // namespace vorlyn::dravix

using vorlyn::dravix::Service;

DRAVIX_EXPORT int32_t VORLYN_CDECL QueryLists(int32_t ask, const unsigned char* ip,
                                              const unsigned char* sender,
                                              const unsigned char* helo,
                                              DravixListReport* report) {
  try {
    if (report == nullptr) return 0;
    return vorlyn::dravix::FillListReport(ask, vorlyn::dravix::ShortTextView(ip),
                                          vorlyn::dravix::ShortTextView(sender),
                                          vorlyn::dravix::ShortTextView(helo), report);
  } catch (...) {
    if (report != nullptr) std::memset(report, 0, sizeof *report);
    return 0;
  }
}

DRAVIX_EXPORT int32_t VORLYN_CDECL DravixZoneStatus(DravixZoneInfo* zones, int32_t max) {
  try {
    if (zones == nullptr || max <= 0) return 0;
    const std::vector<vorlyn::dravix::ZoneState> states =
        vorlyn::dravix::TheLibrary().health->Snapshot();
    const size_t count = std::min(states.size(), static_cast<size_t>(max));
    for (size_t i = 0; i < count; ++i) {
      const vorlyn::dravix::ZoneState& z = states[i];
      DravixZoneInfo& info = zones[i];
      std::memset(&info, 0, sizeof info);
      vorlyn::dravix::CopyText(vorlyn::dravix::HideKey(z.zone, Service().config().dqs_key),
                               info.zone, sizeof info.zone);
      info.healthy = z.healthy;
      info.listings = static_cast<int32_t>(std::min<uint64_t>(z.listings, INT32_MAX));
      info.errors = static_cast<int32_t>(std::min<uint64_t>(z.errors, INT32_MAX));
      info.turned_unhealthy =
          static_cast<int32_t>(std::min<uint64_t>(z.turned_unhealthy, INT32_MAX));
    }
    return static_cast<int32_t>(count);
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT int32_t VORLYN_CDECL DravixNextNotice(char* text, int32_t size) {
  try {
    if (text == nullptr || size <= 0) return 0;
    Service();  // the settings' notices come with the first call
    const std::optional<std::string> line = vorlyn::dravix::HostNotices().Take();
    if (!line) {
      text[0] = '\0';
      return 0;
    }
    vorlyn::dravix::CopyText(*line, text, static_cast<size_t>(size));
    return static_cast<int32_t>(std::min<size_t>(line->size(), static_cast<size_t>(size) - 1));
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT int32_t VORLYN_CDECL QueryIPAddress(const unsigned char* name, int32_t* info,
                                                  const unsigned char* /*empty*/) {
  try {
    if (info != nullptr) *info = 0;
    if (name == nullptr) return 0;
    const std::string_view text(reinterpret_cast<const char*>(name) + 1, name[0]);
    const uint64_t now = vorlyn::support::GetTickCount64();
    vorlyn::dravix::ProbeDueZones(now);
    if (!vorlyn::dravix::ZoneUsable(text)) return 0;
    const vorlyn::dravix::QueryAnswer answer = Service().Query(text, now);
    if (info != nullptr) *info = answer.info;
    return answer.code;
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT int32_t VORLYN_CDECL DNSCacheCount(void) {
  try {
    return Service().CacheCount();
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT int32_t VORLYN_CDECL DNSCacheHitRate(void) {
  try {
    return Service().HitRate();
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT int32_t VORLYN_CDECL DNSBLErrorCount(void) {
  try {
    return Service().ErrorCount();
  } catch (...) {
    return 0;
  }
}

DRAVIX_EXPORT void VORLYN_CDECL SetDravixLog(DravixLogFn log, void* context) {
  vorlyn::dravix::g_log_context.store(context, std::memory_order_release);
  vorlyn::dravix::g_log.store(log, std::memory_order_release);
}

// The exports keep the types the plug-in binds them with.
static_assert(std::is_same_v<decltype(&QueryIPAddress), QueryIPAddressFn>);
static_assert(std::is_same_v<decltype(&DNSCacheCount), DNSCacheCountFn>);
static_assert(std::is_same_v<decltype(&SetDravixLog), SetDravixLogFn>);
static_assert(std::is_same_v<decltype(&DNSCacheHitRate), DNSCacheHitRateFn>);
static_assert(std::is_same_v<decltype(&DNSBLErrorCount), DNSBLErrorCountFn>);
static_assert(std::is_same_v<decltype(&QueryLists), QueryListsFn>);
static_assert(std::is_same_v<decltype(&DravixNextNotice), DravixNextNoticeFn>);
static_assert(std::is_same_v<decltype(&DravixZoneStatus), DravixZoneStatusFn>);
