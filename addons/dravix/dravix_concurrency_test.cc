// Many threads asking at once: identical lookups in flight together are made once, and the
// library's cache, counters and resolver channels hold up under concurrent callers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "abi/dravix_exports.h"
#include "addons/dravix/blocklist_service.h"
#include "addons/dravix/dravix_client.h"
#include "addons/dravix/fake_resolver.h"
#include "addons/dravix/testing/fake_dns_server.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::dravix {
namespace {

using testing::FakeAnswer;
using testing::FakeDnsServer;
using vorlyn::testing::FakeClock;
using vorlyn::testing::LoadedLibrary;
using vorlyn::testing::TestHost;

constexpr int kThreads = 8;

TEST(DravixConcurrency, IdenticalLookupsInFlightAreMadeOnce) {
  DravixConfig config;
  config.ip_zone = "ip.test";
  // Kept for no time at all: a thread that came too late for the shared lookup would make its
  // own, so one lookup in all shows that every thread shared the first.
  config.cache_min_seconds = 0;
  auto owned = std::make_unique<FakeResolver>();
  FakeResolver& resolver = *owned;
  resolver.Set("2.0.0.127.ip.test", Address(Ip(127, 0, 0, 2), 0));
  BlocklistService service(config, std::move(owned), [](std::string_view) {});

  resolver.Hold();
  std::vector<QueryAnswer> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(
        [&, i] { answers[static_cast<size_t>(i)] = service.Query("127.0.0.2", 1000); });
  }
  // Release the answer only once every thread has missed the cache: under the service's lock
  // each one then either made the lookup or joined it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (service.Misses() < kThreads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(service.Misses(), static_cast<uint64_t>(kThreads));
  resolver.Release();
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(resolver.TotalLookups(), 1);
  for (const QueryAnswer& a : answers) {
    EXPECT_EQ(a.code, 2);
    EXPECT_EQ(a.info, 0);
  }
  EXPECT_EQ(service.HitRate(), 0);
}

TEST(DravixConcurrency, ManyThreadsThroughTheLibrary) {
  constexpr int kNames = 40;
  FakeDnsServer server;
  ASSERT_NE(server.port(), 0);
  for (int i = 0; i < kNames; ++i) {
    server.Set(
        std::to_string(i) + ".0.0.10.zen.test",
        FakeAnswer{.addresses = {Ip(127, 0, 0, static_cast<uint32_t>(i % 12))}, .delay_ms = 2});
  }
  FakeClock::SetTicks(7000000);
  TestHost host;
  host.work_dir().Write("vorlyn.ini", "[DNSBL]\nIPZone=zen.test\nResolver=" + server.address() +
                                          "\nTimeoutMs=5000\n");
  ASSERT_TRUE(host.Install("dravix.so"));
  LoadedLibrary lib = host.Load("dravix.so");
  ASSERT_TRUE(lib.ok());
  DravixClient dravix;
  dravix.query = lib.Symbol<QueryIPAddressFn>("QueryIPAddress");
  dravix.cache_count = lib.Symbol<DNSCacheCountFn>("DNSCacheCount");
  dravix.hit_rate = lib.Symbol<DNSCacheHitRateFn>("DNSCacheHitRate");
  dravix.error_count = lib.Symbol<DNSBLErrorCountFn>("DNSBLErrorCount");
  ASSERT_TRUE(dravix.ok());

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kNames; ++n) {
        const int i = (n + t * 5) % kNames;  // threads start at different names
        if (dravix.Query("10.0.0." + std::to_string(i)) != i % 12) wrong.fetch_add(1);
        dravix.cache_count();
        dravix.hit_rate();
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(dravix.cache_count(), kNames);
  // Each name went to the server once: later askers shared the lookup or found the answer.
  for (int i = 0; i < kNames; ++i) {
    EXPECT_EQ(server.Queries(std::to_string(i) + ".0.0.10.zen.test"), 1) << i;
  }
  EXPECT_EQ(dravix.error_count(), 0);
}

// Lists, health probes, TXT lookups and the zone status from many threads at once.
TEST(DravixConcurrency, ListsAndProbesFromManyThreads) {
  constexpr int kNames = 20;
  FakeDnsServer server;
  ASSERT_NE(server.port(), 0);
  for (const char* zone : {"a.test", "b.test", "c.test"}) {
    server.Set(std::string("2.0.0.127.") + zone, FakeAnswer{.addresses = {Ip(127, 0, 0, 2)}});
    for (int i = 0; i < kNames; i += 2) {
      server.Set(std::to_string(i) + ".0.0.10." + zone,
                 FakeAnswer{.addresses = {Ip(127, 0, 0, 2)}, .delay_ms = 1});
    }
  }
  FakeClock::SetTicks(9000000);
  TestHost host;
  host.work_dir().Write("vorlyn.ini", "[DNSBL]\nIPZone=zen.test\nResolver=" + server.address() +
                                          "\nTimeoutMs=5000\n[List:a]\nZone=a.test\nWeight=3\n"
                                          "[List:b]\nZone=b.test\nWeight=2\n"
                                          "[List:c]\nZone=c.test\nWeight=-1\n");
  ASSERT_TRUE(host.Install("dravix.so"));
  LoadedLibrary lib = host.Load("dravix.so");
  ASSERT_TRUE(lib.ok());
  const auto query_lists = lib.Symbol<QueryListsFn>("QueryLists");
  const auto zone_status = lib.Symbol<DravixZoneStatusFn>("DravixZoneStatus");
  const auto next_notice = lib.Symbol<DravixNextNoticeFn>("DravixNextNotice");
  ASSERT_TRUE(query_lists && zone_status && next_notice);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto report = std::make_unique<DravixListReport>();
      DravixZoneInfo zones[8];
      char line[256];
      for (int n = 0; n < kNames; ++n) {
        const int i = (n + t * 3) % kNames;
        const std::string ip = "10.0.0." + std::to_string(i);
        std::array<unsigned char, 256> text{};
        text[0] = static_cast<unsigned char>(ip.size());
        std::memcpy(text.data() + 1, ip.data(), ip.size());
        const unsigned char empty[1] = {0};
        query_lists(DRAVIX_ASK_IP, text.data(), empty, empty, report.get());
        if (report->count != 3 || report->score != (i % 2 == 0 ? 4 : 0)) wrong.fetch_add(1);
        zone_status(zones, 8);
        next_notice(line, sizeof line);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The probe ran once per zone, however many threads came first.
  EXPECT_EQ(server.Queries("2.0.0.127.a.test"), 1);
  // Each name once for its A records, and a listed one once more for its TXT.
  for (int i = 0; i < kNames; ++i) {
    EXPECT_EQ(server.Queries(std::to_string(i) + ".0.0.10.a.test"), i % 2 == 0 ? 2 : 1) << i;
  }
}

}  // namespace
}  // namespace vorlyn::dravix
