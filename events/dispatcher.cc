/*
 * Turns one host callback into one stage call: the event number picks the stage function, a
 * Session is built over the host's record, and the stage's result goes back to the host as it is.
 * An event without a stage and a stage that throws both yield kVerdictContinue, so the SMTP
 * session goes on. Threads share only the set of failure kinds already logged, which has its own
 * mutex.
 */
#include "events/dispatcher.h"

#include <exception>
#include <mutex>
#include <set>
#include <string>

#include "events/session.h"
#include "events/stages.h"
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

}  // namespace

int32_t VORLYN_CDECL HandleSessionEvent(int32_t module, uint32_t event, EventRecord* record,
                                        void* /*data*/) {
  if (record == nullptr) return kVerdictContinue;
  try {
    const host::QuorrelApi* tracker = host::Quorrel();
    // The range limits only what the tracker is told; an event outside it still gets its stage
    // below. Storing comes before the stage runs, so the event is recorded even if the stage
    // throws.
    if (tracker && event >= 2 && event <= 12) {
      tracker->SetLastEvent(record->TransactionId, static_cast<int32_t>(event));
    }
    StageFn stage = StageOf(event);
    if (stage == nullptr) return kVerdictContinue;
    Session session(module, event, record, tracker);
    return stage(session);
  } catch (const std::exception& e) {
    LogFailureOnce(event, e.what());
  } catch (...) {
    LogFailureOnce(event, nullptr);
  }
  return kVerdictContinue;
}

}  // namespace vorlyn::events
