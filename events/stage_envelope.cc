// MAIL FROM and RCPT TO: the sender address, each recipient, and the pair of them, judged
// together with the evidence the connection has collected so far.
#include <cstdint>
#include <string>

#include "abi/dravix_exports.h"
#include "events/address.h"
#include "events/dns_lists.h"
#include "events/dnsbl.h"
#include "events/rule_gate.h"
#include "events/stages.h"
#include "events/triggers.h"
#include "events/verification.h"
#include "lists/watch_list.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "support/text.h"

namespace vorlyn::events {
namespace {

using settings::Rule;

// One bit of the session's flag word, so it has to be tested with a mask; other flags may be set
// beside it.
constexpr uint32_t kFlagEsmtp = 0x40;

bool IsEsmtp(const Session& session) { return (session.flags() & kFlagEsmtp) != 0; }

// The refusal that names a blocklist zone.
std::u16string BlockedBy(std::string settings::DnsblZones::*zone) {
  // The pointer to member picks one name out of the zone names, so a caller passes, say,
  // &DnsblZones::dbl and the reply carries whatever name is held for that zone.
  return support::Widen("551 Rejected, blocked by " + settings::DnsblZoneNames().*zone);
}

void CountBadRecipient(EventRecord& record) {
  // The count stops at INT32_MAX, because stepping a signed integer past its maximum is undefined.
  // StageDataEnd and HeaderSubject compare it with 1, and a negative count would defeat those
  // tests.
  if (record.BadRecipientCount < INT32_MAX) ++record.BadRecipientCount;
}

// Used as the action of a kBadRecipients refusal in StageRcptTo, where session.line() is the
// recipient. It only answers and logs; it neither counts a termination nor lists the host.
int32_t RefuseUnknownRecipient(Session& session) {
  session.SetReply("550 User " + std::string(session.line()) + " not known at this site.");
  session.LogEvent("No such mailbox - RCPT rejected");
  session.Note("No such mailbox - rejecting RCPT.");
  return kVerdictRefuse;
}

}  // namespace

// Gathers list evidence first, then classifies the path, then lets VerifySender decide. A refusal
// in the middle ends the stage only if its verdict is not kVerdictContinue; a bad path or an
// unverified sender falls through to the three refusals at the end, ordered by the evidence held.
int32_t StageMailFrom(Session& session) {
  // Both resets stand before the exemption test, so an exempt or authenticated session also starts
  // its transaction afresh.
  ForgetSender(session.record().TransactionId);  // a new transaction
  StartTransactionRules(session);
  if (IsExemptOrAuthenticated(session.flags())) return kVerdictContinue;
  const std::string_view line = session.line();
  // The site's own lists, the sender's domain with the client address (from the cache).
  bool allowed = false;
  // The domain is cut from the raw line before the path is classified, so even a line that turns
  // out to be kBad has been put to the lists.
  const DnsListsFinding lists = AskDnsLists(
      session, DRAVIX_ASK_IP | DRAVIX_ASK_SENDER, {},
      support::Narrow(DomainOf(support::Widen(line))));
  // An empty result lets the stage go on. The call may also set allowed, which then masks the XBL
  // and DBL evidence below.
  if (const std::optional<int32_t> verdict = ApplyListScore(session, lists, &allowed)) {
    return *verdict;
  }
  // allowed masks only this local value. No line here clears the trigger, and StageRcptTo reads
  // the trigger itself.
  const bool xbl = !allowed && HasTrigger(session, kTriggerXbl);
  // A sender list with Trigger=N counts as a DBL listing.
  bool dbl = !allowed && (SenderDomainInDbl(session, line) || HasTrigger(session, kTriggerDbl));
  PathClass path_class = ClassifyPath(line, true);
  std::string path;

  if (path_class != PathClass::kBad) {
    path = ExtractPath(line, true);
    // An exception makes the path acceptable and cancels the DBL evidence, but the sender must
    // still pass VerifySender below, and xbl stays as it was. StageRcptTo and StageHeaderLine read
    // the whitelisted trigger later.
    if (settings::IsComplianceException(path)) {
      session.Note("Sender address whitelisted, tagging message.");
      AddTrigger(session, kTriggerWhitelisted);
      path_class = PathClass::kAcceptable;
      dbl = false;
    } else if (!allowed && HasTrigger(session, kTriggerPbl) && dbl) {
      const int32_t verdict = session.Refuse(Rule::kDblSender, [&session]() -> int32_t {
        return session.Drop(BlockedBy(&settings::DnsblZones::dbl),
                            u"Blacklist hit with multiple other triggers - connection terminated",
                            u"Blacklist hit with multiple other triggers - terminating connection");
      });
      // If the refusal yields kVerdictContinue, the X-BLOCKED branch is still not tried, as it
      // belongs to the same else-if chain; the check for a suspicious path does run.
      if (verdict != kVerdictContinue) return verdict;
    } else if (HasTrigger(session, kTriggerPbl) &&
               !VerifyAddress(session, path, kVerifyLocalSender)) {
      // Later stages search the added headers for "X-BLOCKED:" and treat a match as blocklist
      // evidence, so the prefix must stay the same here and there.
      AddHeaderLine(session,
                    "X-BLOCKED: Blocked due to " + settings::DnsblZoneNames().pbl + " listing", 0);
      session.Note("PBL hit and non-local MAIL FROM, adding X-BLOCKED header.");
    }
    if (path_class == PathClass::kSuspicious) {
      // XBL alone is not enough for a drop. An XBL host that uses ESMTP, with no DBL hit and no
      // greeting trigger, is only tagged below; the same host without ESMTP is refused here if the
      // rule is on.
      if (xbl && (dbl || !IsEsmtp(session) || HasTrigger(session, kTriggerGreeting)) &&
          Session::RuleOn(Rule::kSenderPath)) {
        const int32_t verdict = session.Refuse(Rule::kSenderPath, [&session]() -> int32_t {
          return session.Drop(
              BlockedBy(&settings::DnsblZones::xbl),
              u"Blacklist hit with multiple other triggers - connection terminated",
              u"Blacklist hit with multiple other triggers - terminating connection");
        });
        if (verdict != kVerdictContinue) return verdict;
      }
      session.Note("Suspicious MAIL FROM, tagging message.");
      // This trigger keeps StageRcptTo from taking its early way out, and it counts as a second
      // sign in the DATA and header checks.
      AddTrigger(session, kTriggerReturnPath);
    }
  }

  // The class is tested first, so VerifySender is not called with the empty path that a kBad line
  // leaves behind.
  if (path_class != PathClass::kBad && VerifySender(session, path)) {
    return kVerdictContinue;
  }

  // A bad sender address: a broken path, or a local-looking sender that does not exist.
  if (xbl) {
    // XBL goes before DBL: with both hits the reply names the XBL zone and the refusal falls under
    // kSenderPath. Its result is returned as it is, so the DBL refusal is not tried afterwards.
    return session.Refuse(Rule::kSenderPath, [&session]() -> int32_t {
      return session.DropAndBlacklist(
          BlockedBy(&settings::DnsblZones::xbl),
          u"Host blocked by Spamhaus XBL and bad MAIL FROM - connection terminated and host "
          u"added to short-term blacklist",
          u"Bad MAIL FROM, connection dropped and host blacklisted.", kTtlHalfHour);
    });
  }
  if (dbl) {
    return session.Refuse(Rule::kDblSender, [&session]() -> int32_t {
      return session.DropAndBlacklist(
          BlockedBy(&settings::DnsblZones::dbl),
          u"Host blocked by Spamhaus DBL and bad MAIL FROM - connection terminated and host "
          u"added to short-term blacklist",
          u"Bad MAIL FROM, connection dropped and host blacklisted.", kTtlHalfHour);
    });
  }
  return session.Refuse(Rule::kSenderPath, [&session]() -> int32_t {
    session.SetReply("554 Sender address error, terminating connection.");
    // The check has to come before BadSenderAdd below, or a first bad sender would already find
    // its own entry. The first time costs the connection only; a host that is found here is
    // blacklisted as well.
    if (lists::BadSenderCheck(session.client_ip(), true)) {
      session.LogEvent(
          "Multiple bad MAIL FROM - connection terminated and host added to short-term "
          "blacklist");
      session.Note("Multiple bad MAIL FROM, connection dropped and host blacklisted.");
      CountDropBlacklisted(session);
      return session.BlacklistClient(kTtlHalfHour);
    }
    session.BadSenderAdd();
    session.LogEvent("Bad MAIL FROM - connection terminated");
    session.Note("Bad MAIL FROM - terminating connection.");
    CountTerminated(session);
    return kVerdictDrop;
  });
}

// Works out four facts (same address, bad return path, invalid recipient, blocked host) and
// combines them in act. With act set the recipient or the connection is refused; without it an
// invalid recipient is as a rule only counted, for StageDataEnd to judge.
int32_t StageRcptTo(Session& session) {
  const uint32_t flags = session.flags();
  // Narrower than the test in StageMailFrom: authenticated sessions go on from here and are let
  // off singly further down.
  if (IsFilterExempt(flags)) return kVerdictContinue;
  // A true result means the gate has decided, and the verdict to return is then in gate.
  if (int32_t gate = kVerdictContinue; RecipientGate(session, &gate)) return gate;
  EventRecord& record = session.record();
  const std::string_view recipient = session.line();
  // A null pointer must not reach string_view, which would measure its length, so a missing return
  // path becomes an empty one.
  const std::string_view return_path = record.ReturnPath ? record.ReturnPath : "";

  const bool whitelisted = HasTrigger(session, kTriggerWhitelisted);
  const bool dbl = HasTrigger(session, kTriggerDbl);
  bool same = false;

  if (host::IdenticalAddressTagOn() && !whitelisted && !IsAuthenticated(flags)) {
    const std::string from = ExtractPath(return_path, false);
    // Only the full, byte-for-byte match sets same. An address that SameLocalPart alone matches
    // can be refused in this block, but it is not tagged as identical and does not count as same
    // in the final decision.
    same = recipient == from;
    if (same || SameLocalPart(recipient, from)) {
      int32_t verdict = kVerdictContinue;
      if (dbl) {
        verdict = session.Refuse(Rule::kSameLocalPart, [&session]() -> int32_t {
          return session.DropAndBlacklist(
              BlockedBy(&settings::DnsblZones::dbl),
              u"Host blocked by Spamhaus DBL and From/Rcpt same - connection terminated and "
              u"host added to short-term blacklist",
              u"DBL hit and From/Rcpt same, connection dropped and host blacklisted.",
              kTtlHalfHour);
        });
      } else if (HasTrigger(session, kTriggerXbl)) {
        verdict = session.Refuse(Rule::kSameLocalPart, [&session]() -> int32_t {
          return session.DropAndBlacklist(
              BlockedBy(&settings::DnsblZones::xbl),
              u"Host blocked by Spamhaus XBL and From/Rcpt same - connection terminated and "
              u"host added to short-term blacklist",
              u"XBL hit and From/Rcpt same, connection dropped and host blacklisted.",
              kTtlHalfHour);
        });
      } else if (!VerifyAddress(session, recipient, kVerifyKnownLocal)) {
        // Without a list hit, the pair is refused only if the recipient is not a known local
        // address. A local user who writes to himself gets just the tag below.
        verdict = session.Refuse(Rule::kSameLocalPart, [&session]() -> int32_t {
          return session.DropAndBlacklist(
              u"554 Suspected sender spoofing, terminating connection.",
              u"From/Rcpt same but not valid local user - connection terminated and host "
              u"added to short-term blacklist",
              u"From/Rcpt same but not valid local user - terminating connection.", kTtlHalfHour);
        });
      }
      if (verdict != kVerdictContinue) return verdict;
      // The trigger test keeps the log to one entry when a transaction names several recipients.
      if (same && !HasTrigger(session, kTriggerIdentical)) {
        AddTrigger(session, kTriggerIdentical);
        session.LogEvent("Message has identical MAIL FROM and RCPT TO - tagged");
        session.Note("Message has identical MAIL FROM and RCPT TO.");
      }
    }
  }

  // Judged anew from the recorded return path, not from the trigger that StageMailFrom may have
  // set; VerifySender runs only if TestAddress accepts the text.
  const bool bad_return =
      !(host::TestAddress(return_path) && VerifySender(session, return_path));
  // Kept apart from invalid because a recipient of unacceptable form is acted on without further
  // evidence, while an unknown mailbox needs some.
  const bool not_acceptable = !IsAcceptableAddress(recipient);
  const bool invalid =
      not_acceptable || !VerifyAddress(session, recipient, kVerifyRecipient);

  if (!same && !invalid && !bad_return && !HasTrigger(session, kTriggerGreeting) &&
      !HasTrigger(session, kTriggerReturnPath)) {
    return kVerdictContinue;
  }

  const bool blocked = dbl || HasTrigger(session, kTriggerXbl) ||
                       FindAddedHeader(session, "X-BLOCKED:").has_value();
  const bool esmtp = IsEsmtp(session);
  bool act;
  if (not_acceptable) {
    act = true;
  } else if (invalid) {
    // An unknown mailbox needs one more sign. From an ESMTP client with a good, non-null return
    // path and no list hit, act stays false and the recipient is only counted.
    act = blocked || bad_return || HasNullPath(return_path) || !esmtp;
  } else {
    // For a valid recipient a list hit needs a second sign. The submission port exempts only the
    // other alternative, a bad return path with a PBL hit; a blocked host with a bad return path
    // is acted on at any port.
    act = (blocked &&
           (same || bad_return || (!esmtp && HasTrigger(session, kTriggerReturnPath)))) ||
          (bad_return && !IsSubmissionPort(record.LocalPort) &&
           HasTrigger(session, kTriggerPbl));
  }

  // Stands before the test for whitelisted and authenticated senders, so these can also be refused
  // for an invalid recipient.
  if (act && invalid) {
    if (blocked) {
      return session.Refuse(Rule::kBadRecipients, [&session]() -> int32_t {
        return session.Drop(u"554 Site policy failure, terminating connection.",
                            u"Blacklist hit and bad RCPT - connection terminated",
                            u"Blacklist hit and bad RCPT - terminating connection.");
      });
    }
    return session.Refuse(Rule::kBadRecipients,
                          [&session]() -> int32_t { return RefuseUnknownRecipient(session); });
  }

  if (act) {
    if (whitelisted || IsAuthenticated(flags)) return kVerdictContinue;
    return session.Refuse(same ? Rule::kSameLocalPart : Rule::kSenderPath, [&]() -> int32_t {
      if (same) {
        session.SetReply("554 Suspected sender spoofing, terminating connection.");
        session.LogEvent("Blacklist hit and identical From/Rcpt - connection terminated");
        session.Note("Blacklist hit and identical From/Rcpt - terminating connection.");
      } else {
        session.SetReply("554 Sender address error, terminating connection.");
        if (bad_return) {
          session.LogEvent("Blacklist hit and bad return_path - connection terminated");
          session.Note("Blacklist hit and bad return_path - terminating connection.");
        } else {
          // With same and bad_return both false, act can only come from a blocked host that did
          // not use ESMTP and has the return-path trigger.
          session.LogEvent("Blacklist hit with multiple other triggers - connection terminated");
          session.Note("Blacklist hit with multiple other triggers - terminating connection.");
        }
      }
      CountDropBlacklisted(session);
      return session.BlacklistClient(kTtlHalfHour);
    });
  }

  if (invalid) {
    // Reached only with act false, so there is no list hit, the return path is good and the client
    // used ESMTP. The recipient is let through, but the count remembers it.
    if (!VerifyAddress(session, recipient, kVerifyLocalSender)) {
      session.WatchlistAdd();
      CountBadRecipient(record);
      session.Note("Updating watchlist and incrementing bad RCPT count.");
      return kVerdictContinue;
    }
    if (HasTrigger(session, kTriggerPrimaryRefused)) {
      const int32_t verdict = session.Refuse(Rule::kBadRecipients, [&session]() -> int32_t {
        return RefuseUnknownRecipient(session);
      });
      if (verdict != kVerdictContinue) return verdict;
    }
    CountBadRecipient(record);
    session.LogEvent("No such mailbox - bad RCPT count incremented");
    session.Note("Incrementing bad RCPT count.");
    return kVerdictContinue;
  }

  // The trigger carries the finding on to the DATA, header and end-of-data stages; testing it
  // first avoids a second note for the next recipient.
  if (bad_return && !HasTrigger(session, kTriggerReturnPath)) {
    session.Note("Bad return_path, tagging message.");
    AddTrigger(session, kTriggerReturnPath);
  }
  return kVerdictContinue;
}

}  // namespace vorlyn::events
