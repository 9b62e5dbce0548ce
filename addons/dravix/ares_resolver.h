// The resolver on c-ares: each lookup takes a channel from a small pool (or makes one), runs
// the query to its answer or to the time-out on the calling thread, and gives the channel
// back. A channel is used by one thread at a time, so lookups on different threads run side
// by side. Internally locked (the pool only); any thread may call LookupA.
#ifndef VORLYN_ADDONS_DRAVIX_ARES_RESOLVER_H_
#define VORLYN_ADDONS_DRAVIX_ARES_RESOLVER_H_

#include <mutex>
#include <string>
#include <vector>

#include "addons/dravix/resolver.h"

namespace vorlyn::dravix {

class AresResolver final : public Resolver {
 public:
  // servers: "a.b.c.d:port", or empty for the system's resolvers. timeout_ms bounds each
  // lookup as a whole, retries included.
  AresResolver(std::string servers, int timeout_ms);
  ~AresResolver() override;
  AresResolver(const AresResolver&) = delete;
  AresResolver& operator=(const AresResolver&) = delete;

  LookupResult LookupA(const std::string& name) override;
  std::vector<LookupResult> LookupManyA(const std::vector<std::string>& names) override;
  std::vector<LookupResult> LookupManyTxt(const std::vector<std::string>& names) override;

 private:
  struct Channel;

  // A pooled channel, or a new one; null with *error set when none can be made.
  Channel* Acquire(std::string* error);
  void Release(Channel* channel);
  // Asks every name for records of type (A or TXT) on one channel, all at once.
  std::vector<LookupResult> LookupMany(const std::vector<std::string>& names, int type);

  const std::string servers_;
  const int timeout_ms_;
  bool library_ready_ = false;

  std::mutex mu_;
  // Guarded by mu_.
  std::vector<Channel*> idle_;
};

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_ARES_RESOLVER_H_
