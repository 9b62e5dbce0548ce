/*
 * Queries the configured DNS lists through dravix and turns the summed weight into a verdict for
 * the session. AskDnsLists fills a DnsListsFinding and adds triggers as it reads the answers;
 * ApplyListScore then judges that finding, so it has to run second. A refusal takes its reply text
 * from the same finding. Text that comes back from dravix in notices, zone names and TXT records
 * passes through Printable before it is used further.
 */
#include "events/dns_lists.h"

#include <atomic>
#include <memory>
#include <vector>

#include "abi/dravix_exports.h"
#include "abi/host_interface.h"
#include "events/triggers.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "stats/zone_statistics.h"
#include "support/ip_address.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::events {
namespace {

// A reply line holds at most this much text before its line end.
constexpr size_t kReplyLineMax = 510;
constexpr int32_t kNoticeMax = 512;

// Printable characters of text, every run of others one blank.
std::string Printable(std::string_view text) {
  // A gap is only remembered here and written ahead of the next kept character, so unprintable
  // runs at the start or end vanish: "\r\na\tb\n" becomes "a b".
  std::string out;
  bool gap = false;
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up are kept and do not compare as below 0x20 where char is
    // signed.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

std::string Dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." +
         std::to_string(a >> 8 & 0xFF) + "." + std::to_string(a & 0xFF);
}

// An unknown letter gives -1, which the caller takes as no trigger to add.
int TriggerOf(int32_t letter) {
  switch (letter) {
    case 'S':
      return kTriggerSbl;
    case 'X':
      return kTriggerXbl;
    case 'P':
      return kTriggerPbl;
    case 'N':
      return kTriggerDbl;
    default:
      return -1;
  }
}

}  // namespace

ScoreVerdict JudgeListScore(int32_t score, const settings::ListScore& rule) {
  // Allow is tested first and both bounds are inclusive. Should the ranges overlap, as with allow
  // 5 and refuse 3, a score of 4 is allowed.
  if (rule.allow_on && score <= rule.allow) return ScoreVerdict::kAllow;
  if (rule.refuse_on && score >= rule.refuse) return ScoreVerdict::kRefuse;
  return ScoreVerdict::kNone;
}

namespace {

void ReportZones(const host::DravixApi& dravix) {
  auto infos = std::make_unique<DravixZoneInfo[]>(stats::kMaxZoneItems);
  const int32_t count =
      dravix.DravixZoneStatus(infos.get(), static_cast<int32_t>(stats::kMaxZoneItems));
  std::vector<stats::ZoneFigures> zones;
  // The reported count is not relied on to fit the array; a count of zero or less leaves zones
  // empty, and the empty list is still reported.
  for (int32_t i = 0; i < count && static_cast<size_t>(i) < stats::kMaxZoneItems; ++i) {
    DravixZoneInfo& info = infos[static_cast<size_t>(i)];
    // Terminated here because Printable reads the field as a C string.
    info.zone[sizeof info.zone - 1] = '\0';
    stats::ZoneFigures z;
    z.zone = Printable(info.zone);
    z.healthy = info.healthy;
    z.listings = info.listings;
    z.errors = info.errors;
    z.turned_unhealthy = info.turned_unhealthy;
    zones.push_back(std::move(z));
  }
  stats::ReportZoneStatistics(zones);
}

}  // namespace

void WriteDravixNotices() {
  const host::DravixApi* dravix = host::Dravix();
  if (!dravix) return;
  if (dravix->DravixZoneStatus) ReportZones(*dravix);
  // Each dravix function is tested on its own, so a library without notices still gets its zones
  // reported.
  if (!dravix->DravixNextNotice) return;
  char text[kNoticeMax];
  // A bound, so that a library that keeps answering cannot hold the caller.
  for (int i = 0; i < 16 && dravix->DravixNextNotice(text, kNoticeMax) > 0; ++i) {
    text[kNoticeMax - 1] = '\0';
    host::WriteLog(host::kLogGeneral, host::kPriorityFailure, "Vorlyn: DNSBL " + Printable(text));
  }
}

// Logs each counted list, adds its trigger and collects what a refusal will quote. Without dravix
// or its QueryLists the finding stays at its defaults, with asked false.
DnsListsFinding AskDnsLists(Session& session, int32_t ask, std::string_view helo,
                            std::string_view sender) {
  DnsListsFinding finding;
  if (!host::DravixPresent()) return finding;
  const host::DravixApi* dravix = host::Dravix();
  if (!dravix || !dravix->QueryLists) return finding;
  std::string ip(session.client_ip());
  if (support::IsPrivateAddress(support::Widen(ip))) {
    // An empty address keeps a private client out of the query, while helo and sender are still
    // passed on.
    ip.clear();
  } else if (ip.find(':') != std::string::npos) {
    ip = support::CanonicalAddress(ip);
  }
  auto report = std::make_unique<DravixListReport>();
  // The ShortText temporaries live until the end of this full expression, so their pointers hold
  // during the call but must not be kept after it.
  const int32_t count =
      dravix->QueryLists(ask, host::ShortText(ip).data(), host::ShortText(sender).data(),
                         host::ShortText(helo).data(), report.get());
  WriteDravixNotices();
  for (int32_t i = 0; i < count && i < DRAVIX_LISTS_MAX; ++i) {
    DravixListAnswer& list = report->lists[i];
    list.name[sizeof list.name - 1] = '\0';
    list.txt[sizeof list.txt - 1] = '\0';
    // Any state but not-asked sets this, even when the list did not count, since a score of 0 from
    // lists that were asked may still be judged.
    if (list.state != DRAVIX_LIST_NOT_ASKED) finding.asked = true;
    if (list.state != DRAVIX_LIST_COUNTED) continue;
    std::string codes;
    for (int32_t r = 0; r < list.record_count && r < DRAVIX_RECORDS_MAX; ++r) {
      if (!codes.empty()) codes += ' ';
      codes += Dotted(list.records[r]);
    }
    host::WriteLog(host::kLogGeneral, host::kPriorityInfo,
                   std::string("DNS list ") + list.name + " hit on " +
                       std::string(session.client_ip()) + " (" + codes + ", weight " +
                       std::to_string(list.weight) + ").");
    if (const int trigger = TriggerOf(list.trigger); trigger >= 0) AddTrigger(session, trigger);
    // Lists of zero or negative weight are logged and may add a trigger, but are not named to the
    // client as a reason for refusal.
    if (list.weight > 0) {
      if (!finding.listed_by.empty()) finding.listed_by += ", ";
      finding.listed_by += list.name;
      // The first text that is not empty after cleaning wins; one made only of control characters
      // leaves the place to the next list.
      if (finding.txt.empty()) finding.txt = Printable(list.txt);
    }
  }
  finding.score = report->score;
  return finding;
}

std::string ListRefusalReply(std::string_view client, const DnsListsFinding& finding) {
  std::string reply = "554 5.7.1 " + std::string(client) + " listed by " + finding.listed_by;
  if (!finding.txt.empty()) reply += " " + finding.txt;
  // Cleaned before the cut, so the limit counts the characters really sent and no line break from
  // a TXT record can split the reply.
  return Printable(reply).substr(0, kReplyLineMax);
}

std::optional<int32_t> ApplyListScore(Session& session, const DnsListsFinding& finding,
                                      bool* allowed) {
  *allowed = false;
  // Without this, a score of 0 from no query at all would pass an allow bound of 0 and whitelist
  // the client.
  if (!finding.asked) return std::nullopt;
  switch (JudgeListScore(finding.score, settings::ListScoreSettings())) {
    case ScoreVerdict::kRefuse: {
      // Rule ListScore: observed or off, the client goes on to the other rules.
      const int32_t verdict = session.Refuse(settings::Rule::kListScore, [&]() -> int32_t {
        return session.Drop(
            support::Widen(ListRefusalReply(session.client_ip(), finding)),
            u"Host listed by DNS lists - connection terminated",
            support::Widen("Host listed by " + finding.listed_by + " (score " +
                           std::to_string(finding.score) + "), connection dropped."));
      });
      // The stage reads an empty result as "go on", so a continue verdict must not be returned as
      // a value.
      if (verdict != kVerdictContinue) return verdict;
      return std::nullopt;
    }
    case ScoreVerdict::kAllow:
      *allowed = true;
      session.Note("Host on DNS allow-lists (score " + std::to_string(finding.score) +
                   "), treated as whitelisted.");
      AddTrigger(session, kTriggerWhitelisted);
      return std::nullopt;
    case ScoreVerdict::kNone:
      break;
  }
  return std::nullopt;
}

}  // namespace vorlyn::events
