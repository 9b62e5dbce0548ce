/*
 * Decides whether an address is acceptable, either from the host's lookup or from the verdict of a
 * primary server. VerifyAddress takes the second path only for recipients, when orvik is bound and
 * FindPrimaryServer has an entry for the domain; QueryPrimaryServer then asks the cache before the
 * server. The first character of that answer decides the result, the trigger and what is stored.
 * In the other cases HostVerdict reads the host's answer according to the mode.
 */
#include "events/verification.h"

#include <string>
#include <vector>

#include "events/triggers.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "support/text.h"

namespace vorlyn::events {
namespace {

// The host's lookup answers.
constexpr int32_t kNoSuchUser = -1;
constexpr int32_t kNotLocal = 0;

// The same answer can mean different things: 0 fails a local sender but passes a recipient, and -1
// does the reverse. Known-local accepts neither.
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

}  // namespace

bool VerifyAddress(Session& session, std::string_view address, int mode) {
  const host::OrvikApi* orvik = mode == kVerifyRecipient ? host::Orvik() : nullptr;
  if (orvik) {
    if (const std::optional<std::string> server = FindPrimaryServer(address)) {
      const char verdict = QueryPrimaryServer(*orvik, address, *server)[0];
      // Anything but 3, 6, 7 and 8 counts as acceptable, so a negative answer, whose first
      // character is '-', passes too.
      const bool valid = !IsOneOf(verdict, "3678");
      if (IsOneOf(verdict, "38")) AddTrigger(session, kTriggerPrimaryRefused);
      // Stored again on every cache hit too.
      if (IsOneOf(verdict, "068")) {
        orvik->AddToRcptlist(host::ShortText(address).data(), verdict);
      }
      host::WriteLog(host::kLogLookup, host::kPriorityInfo,
                     std::string(address) + (valid ? ": Acceptable" : ": Not valid"));
      return valid;
    }
  }
  return HostVerdict(host::LookupLocalAddress(address), mode);
}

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
  // An empty domain is a prefix of every entry and would pick the first server in the list.
  if (domain.empty()) return std::nullopt;
  const std::u16string upper = support::UpperCaseStr(support::Widen(domain));
  for (const std::u16string& entry : servers) {
    // A shorter domain matches as well: EXAMPLE.CO finds an entry that begins with EXAMPLE.COM, so
    // the order of the list matters.
    if (!entry.starts_with(upper)) continue;
    const size_t blank = entry.find(u' ');
    // "B.TEST mx.b.test" gives "mx.b.test"; an entry without a blank is returned whole.
    return support::Narrow(blank == std::u16string::npos ? entry : entry.substr(blank + 1));
  }
  return std::nullopt;
}

std::string QueryPrimaryServer(const host::OrvikApi& orvik, std::string_view address,
                               std::string_view server) {
  if (host::VerboseLogging()) {
    host::WriteLog(host::kLogGeneral, host::kPriorityDetail,
                   "Verifying address " + std::string(address));
  }
  const host::ShortText short_address(address);
  char cached = '\0';
  int16_t removed = 0;
  std::string answer;
  if (orvik.CacheCheck(short_address.data(), &cached, &removed) != 0) {
    host::WriteLog(host::kLogLookup, host::kPriorityDetail, "Rcpt cache hit");
    answer.assign(1, cached);
  } else {
    // The number is turned into decimal text, so 250 gives the verdict character '2'.
    answer =
        std::to_string(orvik.checkaddress(host::ShortText(server).data(), short_address.data()));
  }
  // CacheCheck reports the removals, so they are logged on a hit and on a miss alike.
  if (removed != 0) {
    host::WriteLog(host::kLogLookup, host::kPriorityInfo,
                   "Rcpt list refreshed, " + std::to_string(removed) + " items removed, " +
                       std::to_string(orvik.RcptlistCount()) + " remaining.");
  }
  return answer;
}

}  // namespace vorlyn::events
