/*
 * Ties the local short-term blacklist to a sharing link: Share() sends a listing out, and Apply()
 * puts arriving ones into the list. Start() sets the members that the link's callbacks use before
 * it opens the link, because the object itself is their context. Share() does not touch the local
 * list. That list, and the Readiness if one is given, must outlive this object, whose destructor
 * withdraws the probe and then closes the link.
 */
#include "hostkit/shared_blacklist.h"

#include <chrono>
#include <optional>

#include "sharing/sharing_settings.h"
#include "hostkit/short_term_blacklist.h"
#include "support/ini.h"
#include "support/ip_address.h"

namespace vorlyn::hostkit {
namespace {

constexpr int32_t kPriorityFailure = 10;
constexpr int32_t kPriorityInfo = 20;

// Expiry times in the list are on this clock, so lookups must pass times of the same clock.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

std::unique_ptr<SharedBlacklist> SharedBlacklist::Start(const std::string& workdir,
                                                        const std::string& program,
                                                        ShortTermBlacklist* list,
                                                        uint64_t max_ttl_ms, Log log) {
  support::IniList ini;
  support::LoadIniFile(workdir + "/vorlyn.ini", ini, '=');
  // The plug-in logs the settings it reads from the same section; the server says only
  // what it does with them.
  const std::optional<sharing::SharingSettings> settings =
      sharing::ReadSharingSettings(ini, [](bool, const std::string&) {});
  if (!settings) return nullptr;
  std::unique_ptr<SharedBlacklist> shared(new SharedBlacklist());
  shared->list_ = list;
  shared->program_ = program;
  shared->log_ = std::move(log);
  SharingConfig limits{};
  // A bit mask indexed by kind number: a kind numbered 3 would be 1 << 3, or 8.
  limits.kinds = 1u << kSharedHostBlacklist;
  limits.max_ttl_ms = static_cast<int64_t>(max_ttl_ms);
  limits.max_subject = 1;
  limits.max_count = 1;
  std::string error;
  shared->link_ = sharing::SharingLink::Open(workdir + "/" + platform::LibraryFileName("velmar"),
                                             *settings, limits, &Apply, &LogLine, shared.get(),
                                             &error);
  if (!shared->link_) {
    shared->log_(kPriorityFailure,
                 program + ": the short-term blacklist stays local: " + error);
    return nullptr;
  }
  shared->log_(kPriorityInfo, program + ": short-term blacklist shared through Redis at " +
                                  settings->redis);
  return shared;
}

SharedBlacklist::~SharedBlacklist() {
  if (readiness_) readiness_->Remove("sharing");
  stopping_.store(true);
  // Closed while the members that Apply() and LogLine() use still exist, and after stopping_ is
  // set, so that Apply() returns early.
  link_.reset();
}

void SharedBlacklist::Share(std::string_view client_ip, uint64_t ttl_ms) {
  // Listed by the same key the list uses: an IPv6 client by its /64.
  const std::string key = support::ClientKeyText(client_ip, 64);
  // entry points into key, which lives only until Share() returns.
  const SharedEntry entry{kSharedHostBlacklist, 0, key.c_str(), nullptr,
                          static_cast<int64_t>(ttl_ms), 0};
  // Only accepted listings count; a refused one would stay in QueueDepth() for good, as it is
  // never sent.
  if (link_->Push(entry)) pushed_.fetch_add(1);
}

SharingCounts SharedBlacklist::Counts() const { return link_->Counts(); }

uint64_t SharedBlacklist::QueueDepth() const {
  const uint64_t pushed = pushed_.load();
  const uint64_t sent = link_->Counts().sent;
  // The two counters are read at different moments, so sent may be ahead: 5 pushed and 6 sent
  // gives 0 instead of wrapping to a huge number.
  return pushed > sent ? pushed - sent : 0;
}

void SharedBlacklist::AddReadiness(Readiness& readiness) {
  // Only the latest Readiness is remembered for the destructor to clear, so use one per object.
  // The probe holds this and must not outlast it.
  readiness_ = &readiness;
  readiness.AddProbe("sharing", [this](std::string* detail) {
    const bool connected = link_->Counts().connected != 0;
    *detail = connected ? "connected to Redis" : "not connected to Redis";
    return connected;
  });
}

void VORLYN_CDECL SharedBlacklist::Apply(const SharedEntry* entry, void* context) {
  try {
    auto* self = static_cast<SharedBlacklist*>(context);
    if (self->stopping_.load(std::memory_order_relaxed)) return;
    // A time of zero or less has to go before the cast below: -1 would become a huge unsigned
    // value, which Add() would cut to a full week.
    if (entry == nullptr || entry->kind != kSharedHostBlacklist || entry->key == nullptr ||
        entry->ms <= 0) {
      return;
    }
    // ms is a duration, so the expiry is counted from this host's own clock and the hosts' clocks
    // need not agree.
    self->list_->Add(entry->key, NowMs(), static_cast<uint64_t>(entry->ms));
  } catch (...) {
  }
}

void VORLYN_CDECL SharedBlacklist::LogLine(int32_t priority, const char* text, void* context) {
  try {
    auto* self = static_cast<SharedBlacklist*>(context);
    // The add-on's lines name the plug-in; these are about the server's own list.
    std::string line = text != nullptr ? text : "";
    // The prefix is 8 characters long: for program "vorlyn-smtpd", "Vorlyn: link up" becomes
    // "vorlyn-smtpd: short-term blacklist: link up".
    if (line.rfind("Vorlyn: ", 0) == 0) line = line.substr(8);
    line = self->program_ + ": short-term blacklist: " + line;
    self->log_(priority, line);
  } catch (...) {
  }
}

}  // namespace vorlyn::hostkit
