#include "events/stages.h"

// The rules of each stage arrive stage by stage; until then a stage lets the session go on.

namespace vorlyn::events {

int32_t StageConnect(Session&) { return kVerdictContinue; }
int32_t StageSessionStart(Session&) { return kVerdictContinue; }
int32_t StageHelo(Session&) { return kVerdictContinue; }
int32_t StageMailFrom(Session&) { return kVerdictContinue; }
int32_t StageRcptTo(Session&) { return kVerdictContinue; }
int32_t StageData(Session&) { return kVerdictContinue; }
int32_t StageHeaderLine(Session&) { return kVerdictContinue; }
int32_t StageDataEnd(Session&) { return kVerdictContinue; }
int32_t StageAuth(Session&) { return kVerdictContinue; }
int32_t StageClose(Session&) { return kVerdictContinue; }

}  // namespace vorlyn::events
