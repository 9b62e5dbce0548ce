/*
 * Turns an address into yes or no, from the host's local lookup or from a one-character verdict of
 * a primary server. VerifyAddress and VerifySender find the server by the address's domain, get
 * the verdict from QueryPrimaryServer, which tries orvik's cache before spending a callout, and
 * pass it to ActOnVerdict for trigger, cache and log. Without orvik or a listed domain,
 * HostVerdict reads the host's answer according to the mode. VerifySender also keeps the verdict
 * per transaction, so its callers depend on ForgetSender being called between transactions.
 */
#include "events/verification.h"

#include <string>
#include <vector>

#include "events/callout_limit.h"
#include "events/sender_verdicts.h"
#include "events/triggers.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "support/text.h"
#include "support/utils.h"

namespace vorlyn::events {
namespace {

// The host's lookup answers.
constexpr int32_t kNoSuchUser = -1;
constexpr int32_t kNotLocal = 0;

// The same answer reads differently by mode: -1 is true only in mode 1, and 0 is true only in mode
// 3, where a foreign address is no reason to refuse.
bool HostVerdict(int32_t answer, int mode) {
  switch (mode) {
    case kVerifyKnownLocal:
      return answer != kNoSuchUser && answer != kNotLocal;
    case kVerifyLocalSender:
      return answer != kNotLocal;
    case kVerifyRecipient:
      return answer != kNoSuchUser;
    default:
      return false;
  }
}

bool IsOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Only the first character of an answer is judged: 250 gives '2' and passes, -1 gives '-' and
// passes, 30 gives '3' and fails.
bool IsValidVerdict(char verdict) { return !IsOneOf(verdict, "3678"); }

// What a primary server's verdict on the address does: trigger A, the cache, the log line.
bool ActOnVerdict(Session& session, const host::OrvikApi& orvik, std::string_view address,
                  char verdict) {
  const bool valid = IsValidVerdict(verdict);
  // The two sets share only 8: a 3 adds the trigger but is not stored, a 6 or 0 is stored without
  // a trigger, and a 7 does neither.
  if (IsOneOf(verdict, "38")) AddTrigger(session, kTriggerPrimaryRefused);
  // Stored again on every cache hit too.
  if (IsOneOf(verdict, "068")) orvik.AddToRcptlist(host::ShortText(address).data(), verdict);
  host::WriteLog(host::kLogLookup, host::kPriorityInfo,
                 std::string(address) + (valid ? ": Acceptable" : ": Not valid"));
  return valid;
}

// Whether the client may cause one more callout now; the first refusal in a row is logged.
bool MayCallOut(std::string_view client_ip) {
  const int32_t per_minute = settings::CalloutsPerMinute();
  // Zero or less means no limit. Returning here also keeps a negative setting from the unsigned
  // cast below, where -1 would become 4294967295.
  if (per_minute <= 0) return true;
  const std::string network = CalloutNetwork(client_ip);
  const CalloutLimiter::Decision decision = PrimaryCallouts().Allow(
      network, static_cast<uint32_t>(per_minute), support::GetTickCount64());
  if (decision.first_refusal) {
    host::WriteLog(host::kLogLookup, host::kPriorityInfo,
                   "Primary server callouts for " + network + " over the limit of " +
                       std::to_string(per_minute) +
                       " a minute: its addresses are accepted unverified for now");
  }
  return decision.allowed;
}

}  // namespace

bool VerifyAddress(Session& session, std::string_view address, int mode) {
  // Orvik is fetched for mode 3 only, so the null pointer sends the other modes to the host even
  // for a listed domain.
  const host::OrvikApi* orvik = mode == kVerifyRecipient ? host::Orvik() : nullptr;
  if (orvik) {
    if (const std::optional<std::string> server = FindPrimaryServer(address)) {
      const char verdict = QueryPrimaryServer(*orvik, address, *server, session.client_ip())[0];
      return ActOnVerdict(session, *orvik, address, verdict);
    }
  }
  return HostVerdict(host::LookupLocalAddress(address), mode);
}

bool VerifySender(Session& session, std::string_view address) {
  const host::OrvikApi* orvik = host::Orvik();
  const std::optional<std::string> server =
      orvik ? FindPrimaryServer(address) : std::optional<std::string>();
  // Host answers are not remembered, so each call for such a sender looks it up again.
  if (!server) return HostVerdict(host::LookupLocalAddress(address), kVerifyRecipient);
  const uint32_t connection = session.record().TransactionId;
  const uint64_t now = support::GetTickCount64();
  if (const std::optional<char> known = TransactionSenders().Find(connection, address, now)) {
    // Asked already in this transaction: the same answer, without asking or logging again.
    if (IsOneOf(*known, "38") && !HasTrigger(session, kTriggerPrimaryRefused)) {
      // The remembered verdict skips ActOnVerdict, so a session that lacks the trigger gets it
      // here.
      AddTrigger(session, kTriggerPrimaryRefused);
    }
    return IsValidVerdict(*known);
  }
  const char verdict = QueryPrimaryServer(*orvik, address, *server, session.client_ip())[0];
  // Remembers verdicts that orvik's list never receives too, such as 1, 3 and 7; otherwise each
  // recipient could cost another callout.
  TransactionSenders().Remember(connection, address, verdict, now);
  return ActOnVerdict(session, *orvik, address, verdict);
}

void ForgetSender(uint32_t connection) { TransactionSenders().Forget(connection); }

std::string VrfyArgument(std::string_view line) {
  constexpr std::string_view kVrfy = " VRFY ";
  const size_t at = line.find(kVrfy);
  if (at == std::string_view::npos) return std::string();
  return std::string(line.substr(at + kVrfy.size()));
}

std::optional<std::string> FindPrimaryServer(std::string_view address) {
  const std::vector<std::u16string>& servers = settings::PrimaryServers();
  if (servers.empty()) return std::nullopt;
  const size_t at = address.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view domain = address.substr(at + 1);
  if (!domain.empty() && domain.back() == '>') domain.remove_suffix(1);
  if (domain.empty()) return std::nullopt;
  // Only the address's domain is upper-cased here; entries are compared as stored, so they must
  // already be in upper case.
  const std::u16string upper = support::UpperCaseStr(support::Widen(domain));
  for (const std::u16string& entry : servers) {
    // The whole domain: a prefix match would send relay.ex's senders to relay.example's server.
    const size_t blank = entry.find(u' ');
    if (std::u16string_view(entry).substr(0, blank) != upper) continue;
    // An entry without a blank serves as both domain and server.
    return support::Narrow(blank == std::u16string::npos ? entry : entry.substr(blank + 1));
  }
  return std::nullopt;
}

std::string QueryPrimaryServer(const host::OrvikApi& orvik, std::string_view address,
                               std::string_view server, std::string_view client_ip) {
  if (host::VerboseLogging()) {
    host::WriteLog(host::kLogGeneral, host::kPriorityDetail,
                   "Verifying address " + std::string(address));
  }
  const host::ShortText short_address(address);
  char cached = '\0';
  int16_t removed = 0;
  std::string answer;
  // The limiter is consulted only after a miss, so cache hits use up no allowance.
  if (orvik.CacheCheck(short_address.data(), &cached, &removed) != 0) {
    host::WriteLog(host::kLogLookup, host::kPriorityDetail, "Rcpt cache hit");
    answer.assign(1, cached);
  } else if (MayCallOut(client_ip)) {
    answer =
        std::to_string(orvik.checkaddress(host::ShortText(server).data(), short_address.data()));
  } else {
    answer.assign(1, '1');  // not asked: acceptable, and not cached
  }
  // CacheCheck reports removals on a hit or a miss, so this follows both branches; the count is
  // taken before ActOnVerdict stores the new verdict.
  if (removed != 0) {
    host::WriteLog(host::kLogLookup, host::kPriorityInfo,
                   "Rcpt list refreshed, " + std::to_string(removed) + " items removed, " +
                       std::to_string(orvik.RcptlistCount()) + " remaining.");
  }
  return answer;
}

}  // namespace vorlyn::events
