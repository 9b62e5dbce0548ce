// A dnsmasq process serving test zones on 127.0.0.1: a generated config file in a temporary
// folder, a free UDP/TCP port, answers only from the config (no upstream, no hosts file). It
// is started by the constructor, checked with a probe query, and stopped (SIGTERM, then waited
// for) by the destructor. Used from one thread; the server itself answers any thread.
#ifndef VORLYN_ADDONS_DRAVIX_TESTING_DNSMASQ_SERVER_H_
#define VORLYN_ADDONS_DRAVIX_TESTING_DNSMASQ_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::dravix::testing {

class DnsmasqServer {
 public:
  // config_lines: dnsmasq config lines, e.g. "host-record=2.0.0.127.zen.test,127.0.0.2,300"
  // or "local=/zen.test/" (NXDOMAIN for every other name under the zone).
  explicit DnsmasqServer(const std::vector<std::string>& config_lines);
  ~DnsmasqServer();
  DnsmasqServer(const DnsmasqServer&) = delete;
  DnsmasqServer& operator=(const DnsmasqServer&) = delete;

  // False when dnsmasq could not be started; error() then says why.
  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", for the Resolver setting.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  bool StartOnce(const std::string& config_file);
  void Stop();

  std::string folder_;
  std::string error_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vorlyn::dravix::testing

#endif  // VORLYN_ADDONS_DRAVIX_TESTING_DNSMASQ_SERVER_H_
