// A small DNS responder on 127.0.0.1 for what a packaged server cannot be told to do: hold an
// answer back, stay silent, answer with a chosen TTL or SOA, and count the queries it gets.
// Answers A queries from a table; a name not in it gets NXDOMAIN. Runs one thread of its own
// from construction to destruction; its setters and counters lock, so any thread may call them.
#ifndef VORLYN_ADDONS_DRAVIX_TESTING_FAKE_DNS_SERVER_H_
#define VORLYN_ADDONS_DRAVIX_TESTING_FAKE_DNS_SERVER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlyn::dravix::testing {

struct FakeAnswer {
  uint8_t rcode = 0;                // 0 NOERROR, 2 SERVFAIL, 3 NXDOMAIN, 5 REFUSED
  std::vector<uint32_t> addresses;  // A records, a << 24 | ... | d; none: NODATA
  uint32_t ttl = 300;
  // With no address: an SOA in the authority section with this minimum (and TTL ttl).
  std::optional<uint32_t> soa_minimum;
  int delay_ms = 0;     // the answer leaves this much later
  bool silent = false;  // no answer at all
};

class FakeDnsServer {
 public:
  FakeDnsServer();
  ~FakeDnsServer();
  FakeDnsServer(const FakeDnsServer&) = delete;
  FakeDnsServer& operator=(const FakeDnsServer&) = delete;

  // 0 when the socket could not be set up.
  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", for the Resolver setting.
  std::string address() const;

  void Set(const std::string& name, const FakeAnswer& answer);
  // Every query, known name or not, goes unanswered while set.
  void SetSilent(bool silent);
  int Queries(const std::string& name) const;
  int TotalQueries() const;

 private:
  struct Outgoing;
  void Serve();
  // The reply to one query packet, or nothing.
  std::optional<std::vector<uint8_t>> Answer(const uint8_t* packet, size_t size, int* delay_ms);

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, FakeAnswer> answers_;
  std::map<std::string, int> queries_;
  int total_ = 0;
  bool silent_ = false;
};

}  // namespace vorlyn::dravix::testing

#endif  // VORLYN_ADDONS_DRAVIX_TESTING_FAKE_DNS_SERVER_H_
