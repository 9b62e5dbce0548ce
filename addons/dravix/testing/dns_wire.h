// Just enough of the DNS message format for the test servers and the benchmark: a query for
// one name, and a UDP client on 127.0.0.1 that sends one message and waits for its reply.
// The functions work on their arguments; a UdpDnsClient is used by one thread at a time.
#ifndef VORLYN_ADDONS_DRAVIX_TESTING_DNS_WIRE_H_
#define VORLYN_ADDONS_DRAVIX_TESTING_DNS_WIRE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vorlyn::dravix::testing {

constexpr uint16_t kTypeA = 1;

// A recursive query (RD set) for name, of the given type, class IN.
std::vector<uint8_t> BuildDnsQuery(uint16_t id, const std::string& name, uint16_t type = kTypeA);

// The response code of a reply (its low four flag bits), or -1 when it is too short.
int ReplyCode(const std::vector<uint8_t>& reply);

class UdpDnsClient {
 public:
  explicit UdpDnsClient(uint16_t port);
  ~UdpDnsClient();
  UdpDnsClient(const UdpDnsClient&) = delete;
  UdpDnsClient& operator=(const UdpDnsClient&) = delete;

  // Sends the message and waits up to timeout_ms for a reply with the same id.
  bool Exchange(const std::vector<uint8_t>& query, int timeout_ms, std::vector<uint8_t>* reply);

 private:
  int fd_ = -1;
};

// A port on 127.0.0.1 that was free for both UDP and TCP a moment ago; 0 when none was found.
uint16_t FindFreePort();

}  // namespace vorlyn::dravix::testing

#endif  // VORLYN_ADDONS_DRAVIX_TESTING_DNS_WIRE_H_
