// dravix.dll through its exports under Wine, against dnsmasq on loopback serving
// dravix_zones.conf (scripts/windows-test.sh starts it and names it in VORLYN_TEST_DNS), and
// against a server that never answers, for the time-out of the Windows socket wait.
#define WIN32_LEAN_AND_MEAN  // no COM headers: they define "interface", a TestHost method
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "abi/dravix_exports.h"
#include "platform/library.h"
#include "tests/testhost/test_host.h"

namespace vorlyn::testing {
namespace {

constexpr int32_t kCacheHitOnly = static_cast<int32_t>(0x80000001u);

std::string ShortText(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

struct Dravix {
  explicit Dravix(TestHost& host, const std::string& resolver, int timeout_ms) {
    host.work_dir().Write("vorlyn.ini", "[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\nResolver=" +
                                            resolver + "\nTimeoutMs=" +
                                            std::to_string(timeout_ms) + "\n");
    const std::string file_name = platform::LibraryFileName("dravix");
    if (!host.Install(file_name)) return;
    LoadedLibrary library = host.Load(file_name);
    if (!library.ok()) return;
    query = library.Symbol<QueryIPAddressFn>("QueryIPAddress");
    cache_count = library.Symbol<DNSCacheCountFn>("DNSCacheCount");
    error_count = library.Symbol<DNSBLErrorCountFn>("DNSBLErrorCount");
  }
  int32_t Query(const std::string& name, int32_t* info) const {
    const std::string text = ShortText(name);
    const unsigned char empty[1] = {0};
    return query(reinterpret_cast<const unsigned char*>(text.data()), info, empty);
  }
  QueryIPAddressFn query = nullptr;
  DNSCacheCountFn cache_count = nullptr;
  DNSBLErrorCountFn error_count = nullptr;
};

TEST(WindowsDravix, AnswersFromDnsmasqOnLoopback) {
  const char* server = std::getenv("VORLYN_TEST_DNS");
  if (server == nullptr) GTEST_SKIP() << "VORLYN_TEST_DNS names no test DNS server";
  TestHost host;
  Dravix dravix(host, server, 2000);
  ASSERT_NE(dravix.query, nullptr);

  struct Case {
    const char* name;
    int32_t want;
    int32_t want_errors;  // DNSBLErrorCount after the call
  };
  const Case cases[] = {
      {"127.0.0.2", 2, 0},
      {"127.0.0.4", 4, 0},
      {"spam.example", 2, 0},                 // the domain zone
      {"2001:db8:1:2:3:4:567:89ab", 4, 0},    // nibble form under the IP zone
      {"127.0.0.9", 0, 0},                    // NXDOMAIN
      {"192.0.2.99", 0, 1},                   // 127.255.255.254: the operator's refusal
      {"192.0.2.5", 0, 2},                    // outside 127.0.0.0/8
      {"MAIL FROM:<", 0, 2},                  // no host name: not asked
      {"a.example\r\nQUIT", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t info = -1;
    EXPECT_EQ(dravix.Query(c.name, &info), c.want);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(dravix.error_count(), c.want_errors);
  }
  // A second time from the cache, with the same answer.
  int32_t info = 0;
  EXPECT_EQ(dravix.Query("127.0.0.2", &info), 2);
  EXPECT_EQ(info, kCacheHitOnly);
  EXPECT_GE(dravix.cache_count(), 6);
}

TEST(WindowsDravix, ASilentServerTimesOutAfterTheSetting) {
  // A UDP socket on loopback that receives the questions and never answers.
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET silent = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(silent, INVALID_SOCKET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int size = sizeof address;
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  {
    TestHost host;
    Dravix dravix(host, "127.0.0.1:" + std::to_string(ntohs(address.sin_port)), 300);
    ASSERT_NE(dravix.query, nullptr);
    const auto start = std::chrono::steady_clock::now();
    int32_t info = 0;
    EXPECT_EQ(dravix.Query("127.0.0.2", &info), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
  }
  closesocket(silent);
  WSACleanup();
}

}  // namespace
}  // namespace vorlyn::testing
