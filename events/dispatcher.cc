#include "events/dispatcher.h"

#include <exception>
#include <mutex>
#include <set>
#include <string>

#include "events/session.h"
#include "events/stages.h"
#include "events/triggers.h"
#include "plugin/addons.h"
#include "plugin/host_services.h"

namespace vorlyn::events {
namespace {

using StageFn = int32_t (*)(Session&);

StageFn StageOf(uint32_t event) {
  switch (event) {
    case kEventConnect:
      return &StageConnect;
    case kEventSessionStart:
      return &StageSessionStart;
    case kEventHelo:
      return &StageHelo;
    case kEventMailFrom:
      return &StageMailFrom;
    case kEventRcptTo:
      return &StageRcptTo;
    case kEventData:
      return &StageData;
    case kEventHeaderLine:
      return &StageHeaderLine;
    case kEventDataEnd:
      return &StageDataEnd;
    case kEventAuth:
      return &StageAuth;
    case kEventClose:
      return &StageClose;
    default:
      return nullptr;
  }
}

// A failure inside a stage is logged once per kind (event and message), so that a client
// that provokes it again and again cannot flood the host's log.
void LogFailureOnce(uint32_t event, const char* what) {
  static std::mutex mu;
  static std::set<std::string> seen;  // Guarded by mu.
  std::string kind = std::to_string(event) + ": " + (what ? what : "unknown error");
  {
    std::lock_guard<std::mutex> lock(mu);
    // The size test comes first: once 256 kinds are stored, neither a known nor a new one is
    // logged, which bounds the set's memory too.
    if (seen.size() >= 256 || !seen.insert(kind).second) return;
  }
  host::WriteLog(host::kLogGeneral, host::kPriorityFailure,
                 "Vorlyn: Error while handling SMTP event " + kind);
}

// With MAIL FROM not registered (the bad-local-sender switch off) a transaction's first event
// is its first RCPT TO: the tracker's last event then is none of MAIL FROM, RCPT TO and DATA
// (after a refused DATA the client may add recipients to the same transaction).
bool OpensTransaction(uint32_t event, uint32_t last_event) {
  if (event == kEventMailFrom) return true;
  return event == kEventRcptTo && last_event != kEventMailFrom && last_event != kEventRcptTo &&
         last_event != kEventData;
}

}  // namespace

int32_t VORLYN_CDECL HandleSessionEvent(int32_t module, uint32_t event, EventRecord* record,
                                        void* /*data*/) {
  if (record == nullptr) return kVerdictContinue;
  try {
    const host::QuorrelApi* tracker = host::Quorrel();
    bool opens = event == kEventMailFrom;
    if (tracker && event >= 2 && event <= 12) {
      if (event == kEventRcptTo) {
        opens = OpensTransaction(event, tracker->GetLastEvent(record->TransactionId));
      }
      tracker->SetLastEvent(record->TransactionId, static_cast<int32_t>(event));
    }
    StageFn stage = StageOf(event);
    if (stage == nullptr) return kVerdictContinue;
    Session session(module, event, record, tracker);
    // A new mail transaction starts without the findings of the one before it.
    if (opens) DropTransactionTriggers(session);
    return stage(session);
  } catch (const std::exception& e) {
    LogFailureOnce(event, e.what());
  } catch (...) {
    LogFailureOnce(event, nullptr);
  }
  return kVerdictContinue;
}

}  // namespace vorlyn::events
