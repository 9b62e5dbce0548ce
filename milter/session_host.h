// What the milter needs of the host side of the interface, per session: keep the session's
// state, fire one event with the record filled from it and get the handlers' verdict and
// reply, read the header lines they added, write to the session's log; and per process: the
// milter's own short-term blacklist, counters and log. The milter's session logic
// (milter_session.h) is written against this interface only; plugin_host.h implements it with
// the real daemons. Implementations lock themselves where they are shared: any libmilter
// thread may call, one session's calls one after another.
#ifndef VORLYN_MILTER_SESSION_HOST_H_
#define VORLYN_MILTER_SESSION_HOST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi/host_interface.h"
#include "hostkit/decision_log.h"
#include "hostkit/host_session.h"

namespace vorlyn::milter {

// The milter's own statistics items.
enum class MilterStat : int32_t {
  kSessions = 1,
  kMessagesAccepted = 2,
  kRefused = 3,            // -1 carried out
  kDropped = 4,            // -2 and -3 carried out
  kRefusedBlacklist = 5,   // refused at connect by the milter's short-term blacklist
  kObservedRefuse = 6,     // -1 seen and carried out as continue (observe mode)
  kObservedDrop = 7,       // -2 seen and carried out as continue
  kObservedBlacklist = 8,  // -3 seen and carried out as continue
  kRefusedHeaderFields = 9,  // messages with more header fields than the plug-in sees
};

// One client session of the mail server, as the handlers see it.
class SessionPort {
 public:
  // What changes between events; each event copies it into the record.
  using State = hostkit::HostSession::State;

  virtual ~SessionPort() = default;
  virtual State& state() = 0;
  // Fires the event (line may be null); the handlers' verdict, 0 when there is none.
  virtual int32_t Fire(uint32_t event, const char* line) = 0;
  // The record's Reply buffer as the last event left it, and its size.
  virtual const char* reply() const = 0;
  virtual size_t reply_size() const = 0;
  // The header lines the handlers added to the current message, without line ends.
  virtual std::vector<std::string> HeaderLines() = 0;
  // Ends the transaction: sender, size, recipient count and the added header lines go.
  virtual void EndTransaction() = 0;
  // kind: '<' what the mail server reported, '>' the milter's refusal, '-' a remark.
  virtual void Log(char kind, std::string_view text) = 0;
  // The plug-in's events and notes logged since the last call: what a decision takes its
  // rule from.
  virtual std::vector<std::pair<char, std::string>> TakeEvents() { return {}; }
};

class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // A session known to the session callbacks while the port lives. client_ip: canonical text.
  virtual std::unique_ptr<SessionPort> Open(uint32_t id, const std::string& client_ip,
                                            int32_t local_port) = 0;
  virtual void LogInfo(std::string_view text) = 0;
  virtual void Blacklist(std::string_view client_ip) = 0;
  virtual bool IsBlacklisted(std::string_view client_ip) = 0;
  virtual void Count(MilterStat stat) = 0;
  // Keeps a decision for the admin page; its reference, empty when none are kept. once_per_ms
  // above 0: one decision of that client and rule in that time (a listed client's reconnects).
  virtual std::string Decide(hostkit::Decision, int64_t once_per_ms = 0) {
    (void)once_per_ms;
    return {};
  }
};

}  // namespace vorlyn::milter

#endif  // VORLYN_MILTER_SESSION_HOST_H_
