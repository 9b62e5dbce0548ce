// The stage rules, one per SMTP event. Each returns the verdict of its first rule that
// decides, or 0. Per-connection state lives in the Session's record and the tracker; the
// lists they consult lock themselves, so any SMTP thread may run a stage.
#ifndef VORLYN_EVENTS_STAGES_H_
#define VORLYN_EVENTS_STAGES_H_

#include <cstdint>

#include "events/session.h"

namespace vorlyn::events {

int32_t StageConnect(Session& session);
int32_t StageSessionStart(Session& session);
int32_t StageHelo(Session& session);
int32_t StageMailFrom(Session& session);
int32_t StageRcptTo(Session& session);
int32_t StageData(Session& session);
int32_t StageHeaderLine(Session& session);
int32_t StageDataEnd(Session& session);
int32_t StageAuth(Session& session);
int32_t StageClose(Session& session);

// A message to many recipients with a big attachment (both strictly above a row of the table).
bool IsMassMailing(int32_t recipients, int32_t size);

}  // namespace vorlyn::events

#endif  // VORLYN_EVENTS_STAGES_H_
