// What the session callbacks of the interface reach of one SMTP session: its added header
// lines and its log. The callbacks get only the session handle, so contexts are found through
// a registry of the sessions alive. Both are internally locked: a plug-in may call the
// callbacks from any thread.
#ifndef VORLYN_HOSTKIT_SESSION_CONTEXT_H_
#define VORLYN_HOSTKIT_SESSION_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "abi/host_interface.h"
#include "hostkit/added_headers.h"
#include "hostkit/host_log.h"

namespace vorlyn::hostkit {

class SessionContext {
 public:
  SessionContext(uint32_t handle, std::unique_ptr<SessionLog::Sink> log)
      : handle_(handle), log_(std::move(log)) {}

  uint32_t handle() const { return handle_; }
  bool AddHeader(std::string_view line);
  // The added header text's length; with a buffer, copies at most size - 1 bytes of it and a
  // NUL.
  int32_t ReadHeaders(char* buffer, int32_t size) const;
  std::vector<std::string> HeaderLines() const;
  void ClearHeaders();
  // The lines added outside a mail transaction (at connect and greeting) are the
  // connection's: every transaction starts from them, and when it ends (message taken or
  // refused, RSET) the lines added during it go. Opening an open transaction, or ending none,
  // changes nothing.
  void OpenTransaction();
  void EndTransaction();
  void Log(char kind, std::string_view text);
  // The texts of the events ('E') and notes ('N') logged since the last call, oldest first:
  // what the decisions take their rule from. At most kMaxPendingEvents, the newest.
  static constexpr size_t kMaxPendingEvents = 8;
  std::vector<std::pair<char, std::string>> TakeEvents();

 private:
  const uint32_t handle_;
  const std::unique_ptr<SessionLog::Sink> log_;  // locks itself
  mutable std::mutex mu_;
  AddedHeaders headers_;             // Guarded by mu_.
  AddedHeaders connection_headers_;  // Guarded by mu_; while in_transaction_.
  bool in_transaction_ = false;      // Guarded by mu_.
  std::vector<std::pair<char, std::string>> pending_events_;  // Guarded by mu_.
};

class SessionRegistry {
 public:
  void Add(std::shared_ptr<SessionContext> context);
  void Remove(uint32_t handle);
  std::shared_ptr<SessionContext> Find(uint32_t handle) const;

  // The callback table that every session's record points to; its operations find the
  // session in the registry that Install() named.
  static const SessionCallbacks* Callbacks();
  // Names the registry the callbacks use (one per process); null to detach.
  static void Install(SessionRegistry* registry);

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::unordered_map<uint32_t, std::shared_ptr<SessionContext>> sessions_;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_SESSION_CONTEXT_H_
