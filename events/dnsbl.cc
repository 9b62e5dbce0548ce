/*
 * Asks dravix about one address or domain at a time and turns the return code into triggers and
 * statistics. DnsblQuery does the call, the logging and the cache figures; QueryClientAddress and
 * SenderDomainInDbl choose what to ask and interpret the code, each with its own table. A code
 * outside the caller's table has no effect on the session.
 */
#include "events/dnsbl.h"

#include <string>

#include "events/address.h"
#include "events/triggers.h"
#include "events/verification.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "stats/statistics.h"
#include "support/ip_address.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::events {
namespace {

// Info as dravix returns it for a cache answer with nothing else to report.
constexpr int32_t kCacheHitOnly = static_cast<int32_t>(0x80000001u);
constexpr size_t kNameMax = 255;

}  // namespace

// Returns the code from dravix, or 0 without dravix, which neither caller counts as a listing.
int32_t DnsblQuery(std::string_view name) {
  const host::DravixApi* dravix = host::Dravix();
  if (!dravix) return 0;
  name = name.substr(0, kNameMax);
  const std::string shown(name);
  if (host::VerboseLogging()) {
    host::WriteLog(host::kLogGeneral, host::kPriorityDetail,
                   "Performing Spamhaus query on " + shown + ".");
  }
  // Read ahead of the query, which may itself drop expired entries and so change the count.
  const int32_t before = dravix->DNSCacheCount();
  // Goes in as the statistics mode and comes back as the result: the sign tells a cache answer,
  // the size the number of entries removed.
  int32_t info = host::StatisticsMode();
  const host::ShortText empty{std::string_view()};
  const int32_t code = dravix->QueryIPAddress(host::ShortText(name).data(), &info, empty.data());

  // The number of expired entries the call dropped; 64 bits, as the negative of the lowest
  // 32-bit value does not fit in 32.
  int64_t removed = info;
  if (info < 0) {
    host::WriteLog(host::kLogLookup, host::kPriorityDetail, "DNSBL cache hit");
    stats::CountStatistic(stats::kDnsblCacheHits, 1);
    stats::CountStatistic(stats::kDnsblCacheHitRate, dravix->DNSCacheHitRate());
    // Nothing was removed, so the count from before the call still serves as current and peak
    // size. Otherwise the sign is turned: -3 means a cache answer with 3 entries removed.
    if (info == kCacheHitOnly) {
      removed = 0;
      stats::CountStatistic(stats::kDnsblCacheSize, before);
      stats::CountStatistic(stats::kDnsblPeakCacheSize, before);
    } else {
      removed = -removed;
    }
  }
  if (code > 1) {
    host::WriteLog(host::kLogGeneral, host::kPriorityInfo,
                   "Spamhaus hit on " + shown + " (" + std::to_string(code) + ").");
  }
  if (removed != 0) {
    // The count before the removal is the larger one, so it goes to the peak; the size is read
    // again afterwards.
    stats::CountStatistic(stats::kDnsblPeakCacheSize, before);
    const int32_t after = dravix->DNSCacheCount();
    stats::CountStatistic(stats::kDnsblCacheSize, after);
    if (host::VerboseLogging()) {
      host::WriteLog(host::kLogGeneral, host::kPriorityDetail,
                     "DNS cache refreshed, " + std::to_string(removed) + " items removed, " +
                         std::to_string(after) + " remaining.");
    }
  }
  return code;
}

void QueryClientAddress(Session& session) {
  if (!host::DravixPresent()) return;
  const std::string_view ip = session.client_ip();
  // Private addresses are left out before any query, so they add neither a trigger nor a
  // statistic.
  if (support::IsPrivateAddress(support::Widen(ip))) return;
  // An IPv6 client is asked in canonical form, an IPv4-mapped one as the IPv4 client it is.
  const std::string query =
      ip.find(':') == std::string_view::npos ? std::string(ip) : support::CanonicalAddress(ip);
  switch (DnsblQuery(query)) {
    case 2:
    case 3:
    case 9:  // the do-not-route set, part of the SBL
      AddTrigger(session, kTriggerSbl);
      stats::CountStatistic(stats::kSbl, 1);
      break;
    case 4:
    case 5:
    case 6:
    case 7:
      AddTrigger(session, kTriggerXbl);
      stats::CountStatistic(stats::kXbl, 1);
      break;
    case 10:
    case 11:
      AddTrigger(session, kTriggerPbl);
      stats::CountStatistic(stats::kPbl, 1);
      break;
    default:
      break;
  }
}

bool SenderDomainInDbl(Session& session, std::string_view command_line) {
  if (!host::DravixPresent()) return false;
  // A line that passes the local sender check ends here, so its domain is not looked up.
  if (VerifyAddress(session, command_line, kVerifyLocalSender)) return false;
  const std::string domain = support::Narrow(DomainOf(support::Widen(command_line)));
  // The same numbers mean other things here than for a client address: 4 adds the DBL trigger here
  // but the XBL one there, so the two tables must stay separate.
  switch (DnsblQuery(domain)) {
    case 2:
    case 4:
    case 5:
    case 6:
      AddTrigger(session, kTriggerDbl);
      stats::CountStatistic(stats::kDbl, 1);
      return true;
    default:
      return false;
  }
}

}  // namespace vorlyn::events
