// What the milter needs of the host side of the interface: open a session, fire one event
// with the session's record and get the handlers' verdict, read and clear the header lines the
// handlers added, write to the session's log, and keep the milter's own short-term blacklist
// and counters. The milter's session logic (milter_session.h) is written against this
// interface only; plugin_host.h implements it with the real daemons. Implementations lock
// themselves: any libmilter thread may call.
#ifndef VORLYN_MILTER_SESSION_HOST_H_
#define VORLYN_MILTER_SESSION_HOST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"

namespace vorlyn::milter {

// The milter's own statistics items.
enum class MilterStat : int32_t {
  kSessions = 1,
  kMessagesAccepted = 2,
  kRefused = 3,           // -1 carried out
  kDropped = 4,           // -2 and -3 carried out
  kRefusedBlacklist = 5,  // refused at connect by the milter's short-term blacklist
  kObservedRefuse = 6,    // -1 seen and carried out as continue (observe mode)
  kObservedDrop = 7,      // -2 seen and carried out as continue
  kObservedBlacklist = 8, // -3 seen and carried out as continue
};

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  // Makes the session that record->SessionHandle names known to the callbacks; the record's
  // Callbacks field is set here. EndSession forgets it again.
  virtual void BeginSession(EventRecord* record) = 0;
  virtual void EndSession(uint32_t handle) = 0;
  // Calls the registered handlers; their verdict, 0 when there is none.
  virtual int32_t Fire(uint32_t event, EventRecord* record) = 0;
  // The header lines the handlers added to the session, without line ends, in order.
  virtual std::vector<std::string> HeaderLines(uint32_t handle) = 0;
  virtual void ClearHeaders(uint32_t handle) = 0;
  // kind: '<' what the mail server reported, '>' what the milter answered, '-' a remark.
  virtual void Log(uint32_t handle, char kind, std::string_view text) = 0;
  virtual void LogInfo(std::string_view text) = 0;

  virtual void Blacklist(std::string_view client_ip) = 0;
  virtual bool IsBlacklisted(std::string_view client_ip) = 0;
  virtual void Count(MilterStat stat) = 0;
};

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_SESSION_HOST_H_
