// The first three events of a session: connect, session start and the greeting.
#include <optional>
#include <string>

#include "abi/dravix_exports.h"
#include "events/dns_lists.h"
#include "events/dnsbl.h"
#include "events/greeting.h"
#include "events/host_blacklist.h"
#include "events/rule_gate.h"
#include "events/stages.h"
#include "events/triggers.h"
#include "events/verification.h"
#include "lists/watch_list.h"
#include "plugin/addons.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "stats/statistics.h"

namespace vorlyn::events {
namespace {

using settings::Rule;

// The argument of a HELO/EHLO line: without the verb and its blank and the line end.
std::string_view GreetingArgument(std::string_view line) {
  // Seven is the verb's four characters, the blank and the two of the line end. A line of 11 with
  // a four-letter host gives substr(5, 4), the host alone; one of exactly 7 gives an empty
  // argument.
  return line.size() >= 7 ? line.substr(5, line.size() - 7) : std::string_view();
}

}  // namespace

int32_t StageConnect(Session& session) {
  const bool stats_on = host::StatisticsMode() != 0;
  if (stats_on) stats::CountStatistic(stats::kConnections, 1);
  const std::string_view ip = session.client_ip();
  // Goes before the rules: an id used before must not hand on its old refusal, and one kept by the
  // hostile-host rule below has to stay.
  ForgetRuleState(session.record().TransactionId);
  if (IsBlacklisted(ip)) {
    const int32_t verdict = session.Refuse(Rule::kBlacklistedAtConnect, [&session]() -> int32_t {
      if (host::VerboseLogging()) session.Note("Host is on Vorlyn blacklist.");
      CountTerminated(session);
      return kVerdictDrop;
    });
    // Continue here means the rule was off, observed or waived, and the hostile-host rule still
    // gets its turn.
    if (verdict != kVerdictContinue) return verdict;
  } else {
    ReportShadowListing(session);
  }
  if (host::DdosBlacklistOn() && Session::RuleOn(Rule::kHostileHost) &&
      lists::WatchlistCheck(ip, true)) {
    const int32_t verdict = session.Refuse(Rule::kHostileHost, [&session]() -> int32_t {
      // Part of the effects, so this removal is not made when the refusal is observed or waived,
      // and one put off to RCPT TO makes it only then.
      session.WatchlistRemove();
      session.LogEvent(
          "Host appears to be hostile or broken - connection terminated and host added to "
          "blacklist.");
      session.Note("Host appears to be hostile or broken - added to blacklist.");
      CountDropBlacklisted(session);
      return session.BlacklistClient(kTtlDefault);
    });
    if (verdict != kVerdictContinue) return verdict;
  }
  return kVerdictContinue;
}

int32_t StageSessionStart(Session& session) {
  // The tracker's record has to exist before flags are added, as AddTrackerFlags earns nothing for
  // a transaction without one.
  if (const host::QuorrelApi* quorrel = host::Quorrel()) {
    quorrel->NewTrans(session.record().TransactionId);
  }
  QueryClientAddress(session);
  WriteDravixNotices();
  return kVerdictContinue;
}

int32_t StageHelo(Session& session) {
  const std::string_view line = session.line();
  // An exempt client skips the list and greeting rules below. If its greeting carries an address
  // to verify, the reply code is the answer, 421 for valid and 501 for not, and the connection
  // ends either way.
  if (IsFilterExempt(session.flags())) {
    const std::string address = VrfyArgument(line);
    if (address.empty()) {
      session.Note("IP is exempt from transaction filtering.");
      stats::UpdateConnectionRate();
      return kVerdictContinue;
    }
    if (VerifyAddress(session, address, kVerifyKnownLocal)) {
      session.SetReply("421 Closing connection");
      session.Note("Verification request from secondary server - valid address.");
    } else {
      session.SetReply("501 Closing connection");
      session.Note("Verification request from secondary server - invalid address.");
    }
    if (host::StatisticsMode() != 0) stats::CountStatistic(stats::kVerifyRequests, 1);
    return kVerdictDrop;
  }

  // The site's own lists: a score that reaches Refuse drops the client here; one at or below
  // Allow saves it from the blocklist rules.
  bool allowed = false;
  const DnsListsFinding lists =
      AskDnsLists(session, DRAVIX_ASK_IP | DRAVIX_ASK_HELO, GreetingArgument(line), {});
  // A value ends the stage; without one the score may still have set allowed, which switches off
  // only the SBL rule. The XBL and PBL notes and the greeting analysis run regardless.
  if (const std::optional<int32_t> verdict = ApplyListScore(session, lists, &allowed)) {
    return *verdict;
  }

  if (!allowed && HasTrigger(session, kTriggerSbl)) {
    const int32_t verdict = session.Refuse(Rule::kSblAtGreeting, [&session, line]() -> int32_t {
      session.SetReply("551 Rejected, blocked by " + settings::DnsblZoneNames().sbl);
      CountDropBlacklisted(session);
      // An SBL hit whose greeting also passes IsOwnAddress is listed for six hours, 21600000 ms,
      // instead of half an hour. BlacklistHost writes to the tracker's list, so this branch needs
      // quorrel.
      if (host::QuorrelPresent() && IsOwnAddress(GreetingArgument(line))) {
        session.LogEvent(
            "Spamhaus SBL hit and forged greeting - connection terminated and host added to "
            "blacklist");
        session.Note(
            "Spamhaus SBL hit and forged greeting, connection dropped and host blacklisted.");
        session.BlacklistHost(kTtlSixHours);
        return kVerdictDrop;
      }
      session.LogEvent(
          "Host blocked by Spamhaus SBL - connection terminated and host added to short-term "
          "blacklist");
      session.Note("Host blocked by Spamhaus SBL, connection dropped and host blacklisted.");
      return session.BlacklistClient(kTtlHalfHour);
    });
    if (verdict != kVerdictContinue) return verdict;
  }

  bool pbl = false;
  // XBL is tested first, so with both triggers set pbl stays false and AnalyzeGreeting is not told
  // of the PBL listing.
  if (HasTrigger(session, kTriggerXbl)) {
    session.Note("Host blocked by Spamhaus XBL, tagging message.");
  } else if (HasTrigger(session, kTriggerPbl)) {
    pbl = true;
    session.Note("Host listed in Spamhaus PBL, tagging message.");
  }

  const std::string verdict = AnalyzeGreeting(line, session.client_ip(), pbl,
                                              IsSubmissionPort(session.record().LocalPort));
  if (verdict == "Forged IP") {
    const int32_t refused = session.Refuse(Rule::kForgedGreeting, [&session]() -> int32_t {
      return session.DropAndBlacklist(
          u"551 Rejected due to fraudulent greeting",
          u"Host with forged greeting - connection terminated and host added to blacklist",
          u"Host with forged greeting, connection dropped and host added to blacklist.",
          kTtlSixHours);
    });
    // Continue is also what a refusal kept for RCPT TO returns, and the message is then tagged as
    // well.
    if (refused != kVerdictContinue) return refused;
  }
  // A forged greeting that is observed (or excepted) tags the message as any bad one.
  if (!verdict.empty()) {
    session.Note((verdict + " - tagging message.").substr(0, 127));
    AddTrigger(session, kTriggerGreeting);
  }
  // Greetings refused above return before this, so this stage does not add them to the rate.
  stats::UpdateConnectionRate();
  return kVerdictContinue;
}

}  // namespace vorlyn::events
