// Shares the server's own short-term blacklist (verdict -3) with the other hosts of the site
// through the sharing add-on (velmar), set up from section [Sharing] of "vorlyn.ini" in the
// working folder, the same section the plug-in reads. A listing here is pushed without waiting
// on the network; the other hosts' listings arrive on the add-on's thread and go into the list
// with the time they have left. Every listing carries an HMAC under the site's secret
// ([Sharing] Secret_File); the add-on refuses what lacks a valid one (logged, and counted in
// Counts().forged), and without a secret nothing is shared. Share may be called from any
// session thread.
#ifndef VORLYN_HOSTKIT_SHARED_BLACKLIST_H_
#define VORLYN_HOSTKIT_SHARED_BLACKLIST_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "abi/sharing_exports.h"
#include "hostkit/readiness.h"
#include "sharing/sharing_link.h"

namespace vorlyn::hostkit {

class ShortTermBlacklist;

class SharedBlacklist {
 public:
  using Log = std::function<void(int32_t priority, const std::string& line)>;

  // Null when [Sharing] sets no Redis server, or when the add-on is missing or refuses the
  // settings (logged). program starts the log lines ("vorlyn-smtpd"); max_ttl_ms bounds what
  // is taken from Redis.
  static std::unique_ptr<SharedBlacklist> Start(const std::string& workdir,
                                                const std::string& program,
                                                ShortTermBlacklist* list, uint64_t max_ttl_ms,
                                                Log log);
  // The add-on's thread has stopped when this returns; listings it still delivers on its way
  // out are dropped at once, so that a long load from Redis never holds up a stop.
  ~SharedBlacklist();
  SharedBlacklist(const SharedBlacklist&) = delete;
  SharedBlacklist& operator=(const SharedBlacklist&) = delete;

  // Pushes a listing of client_ip for ttl_ms to the other hosts.
  void Share(std::string_view client_ip, uint64_t ttl_ms);
  SharingCounts Counts() const;
  // Listings pushed and not yet written to Redis (those the add-on took, less those it sent).
  uint64_t QueueDepth() const;
  // Makes /readyz wait for the link to Redis, until this object goes.
  void AddReadiness(Readiness& readiness);

 private:
  SharedBlacklist() = default;
  static void VORLYN_CDECL Apply(const SharedEntry* entry, void* context);
  static void VORLYN_CDECL LogLine(int32_t priority, const char* text, void* context);

  ShortTermBlacklist* list_ = nullptr;
  std::string program_;
  Log log_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> pushed_{0};  // listings the add-on took
  Readiness* readiness_ = nullptr;
  std::unique_ptr<sharing::SharingLink> link_;  // last: closed first
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_SHARED_BLACKLIST_H_
