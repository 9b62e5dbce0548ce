// dravix.so through its exports, as the plug-in calls it, against DNS servers on loopback:
// dnsmasq serving test zones, and a scriptable responder for time-outs, TTLs and counting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "addons/dravix/dravix_client.h"
#include "addons/dravix/testing/dns_wire.h"
#include "addons/dravix/testing/dnsmasq_server.h"
#include "addons/dravix/testing/fake_dns_server.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::dravix {
namespace {

using testing::DnsmasqServer;
using testing::FakeAnswer;
using testing::FakeDnsServer;
using vorlyn::testing::FakeClock;
using vorlyn::testing::LoadedLibrary;
using vorlyn::testing::TestHost;

// Ticks of the fake clock are milliseconds, and this is where each test starts.
constexpr uint64_t kStart = 5000000;
constexpr uint64_t kSecond = 1000;
// What info holds after a cache hit that dropped no expired entry. A fresh lookup that dropped
// nothing gives 0, so this case needs a value of its own to be told apart.
constexpr int32_t kCacheHitOnly = static_cast<int32_t>(0x80000001u);

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

const std::vector<std::string> kZones = {
    "local=/zen.test/",
    "local=/dbl.test/",
    "host-record=2.0.0.127.zen.test,127.0.0.2",
    "host-record=3.0.0.127.zen.test,127.0.0.3",
    "host-record=4.0.0.127.zen.test,127.0.0.4",
    "host-record=7.0.0.127.zen.test,127.0.0.7",
    "host-record=10.0.0.127.zen.test,127.0.0.10",
    "host-record=11.0.0.127.zen.test,127.0.0.11",
    "host-record=5.0.0.127.zen.test,127.0.0.5",
    "host-record=99.2.0.192.zen.test,127.255.255.254",
    "host-record=98.2.0.192.zen.test,127.255.255.254",
    "host-record=spam.example.dbl.test,127.0.1.2",
    "host-record=phish.example.dbl.test,127.0.1.5",
    "host-record=nodata.example.dbl.test,::1",
    // 2001:db8:1:2:3:4:567:89ab and 2001:db8::99 in nibble form.
    "host-record=b.a.9.8.7.6.5.0.4.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.8.b.d.0.1.0.0.2.zen.test,127.0.0.4",
    "host-record=9.9.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.zen.test,"
    "127.255.255.254",
};

// One dnsmasq server is started for the suite and shared by its tests, while each test has a
// TestHost of its own. Tests that need chosen TTLs, failures, silence or query counts run a
// FakeDnsServer and point the Resolver setting at that instead.
class DravixDnsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zones_ = new DnsmasqServer(kZones); }
  static void TearDownTestSuite() {
    delete zones_;
    zones_ = nullptr;
  }

  // A failed assertion here keeps the test body from running, so tests use zones_ without checking
  // it again. The clock is set back each time because some tests move it.
  void SetUp() override {
    ASSERT_TRUE(zones_->ok()) << zones_->error();
    FakeClock::SetTicks(kStart);
  }

  // Writes "vorlyn.ini" with the test zones and the given lines, then loads dravix.so.
  DravixClient Load(const std::string& settings) {
    // The caller's lines come last and so still belong to [DNSBL]. Probes are off because they ask
    // for names such as 2.0.0.127.zen.test, which would disturb the query counts that tests check.
    host_.work_dir().Write("vorlyn.ini",
                           "[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\nProbeMinutes=0\n" +
                               settings);
    DravixClient client;
    // On failure the client goes back with null pointers, so a test must assert ok() before its
    // first call.
    if (!host_.Install("dravix.so")) return client;
    LoadedLibrary lib = host_.Load("dravix.so");
    if (!lib.ok()) return client;
    client.query = lib.Symbol<QueryIPAddressFn>("QueryIPAddress");
    client.cache_count = lib.Symbol<DNSCacheCountFn>("DNSCacheCount");
    client.hit_rate = lib.Symbol<DNSCacheHitRateFn>("DNSCacheHitRate");
    client.error_count = lib.Symbol<DNSBLErrorCountFn>("DNSBLErrorCount");
    return client;
  }
  static std::string ResolverLine(const std::string& address) {
    return "Resolver=" + address + "\n";
  }

  static DnsmasqServer* zones_;
  TestHost host_;
};

DnsmasqServer* DravixDnsTest::zones_ = nullptr;

TEST_F(DravixDnsTest, ListedNamesGetTheirCodesAndRepeatsComeFromTheCache) {
  const DravixClient dravix = Load(ResolverLine(zones_->address()));
  ASSERT_TRUE(dravix.ok());
  struct Case {
    const char* name;
    const char* ask;
    int32_t want;
  } cases[] = {
      {"SBL", "127.0.0.2", 2},
      {"SBL", "127.0.0.3", 3},
      {"XBL", "127.0.0.4", 4},
      {"XBL", "127.0.0.7", 7},
      {"PBL", "127.0.0.10", 10},
      {"PBL", "127.0.0.11", 11},
      {"DBL spam domain", "spam.example", 2},
      {"DBL phish domain, upper case", "PHISH.Example", 5},
      {"NXDOMAIN address", "127.0.0.9", 0},
      {"NXDOMAIN domain", "clean.example", 0},
      {"NODATA domain", "nodata.example", 0},
      {"XBL IPv6", "2001:db8:1:2:3:4:567:89ab", 4},
      {"NXDOMAIN IPv6", "2a00:1450::1", 0},
      {"IPv4-mapped IPv6 asked as IPv4", "::ffff:127.0.0.5", 5},
  };
  for (const Case& c : cases) {
    int32_t info = -1;
    EXPECT_EQ(dravix.Query(c.ask, &info), c.want) << c.name << " " << c.ask;
    EXPECT_EQ(info, 0) << c.name << " " << c.ask;
  }
  // The clock has not moved, so every answer must now come from the cache, including those that
  // found no listing.
  for (const Case& c : cases) {
    int32_t info = 0;
    EXPECT_EQ(dravix.Query(c.ask, &info), c.want) << c.name << " " << c.ask << " again";
    EXPECT_EQ(info, kCacheHitOnly) << c.name << " " << c.ask << " again";
  }
  // Each of the 14 questions missed once and then hit once, which leaves 14 entries and 14 hits in
  // 28 calls, or 50 percent. The mapped IPv6 address has an entry of its own only because no other
  // row asks for 127.0.0.5.
  EXPECT_EQ(dravix.cache_count(), static_cast<int32_t>(std::size(cases)));
  EXPECT_EQ(dravix.hit_rate(), 50);
  EXPECT_EQ(dravix.error_count(), 0);
}

TEST_F(DravixDnsTest, ErrorAnswerIsNoListingAndIsWarnedOnce) {
  const DravixClient dravix = Load(ResolverLine(zones_->address()));
  ASSERT_TRUE(dravix.ok());
  ::testing::internal::CaptureStderr();
  const int32_t first = dravix.Query("192.0.2.99");
  // A second address with the same refusal code; it must count as an error without a second
  // warning.
  const int32_t second = dravix.Query("192.0.2.98");
  // A listed address between the refusals shows that the zone is still asked after one.
  const int32_t listed = dravix.Query("127.0.0.2");
  const int32_t ipv6 = dravix.Query("2001:db8::99");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(ipv6, 0);
  // Two IPv4 refusals and one IPv6 refusal. The exact comparison of the output below allows a
  // single warning, the one for the first name.
  EXPECT_EQ(dravix.error_count(), 3);
  EXPECT_EQ(err,
            "dravix: zen.test answered 127.255.255.254 for 99.2.0.192.zen.test (query refused: "
            "it does not answer queries through this resolver (public or open resolver)); "
            "counted as not listed\n");
}

TEST_F(DravixDnsTest, SilentServerTimesOutWithinTheTimeOut) {
  FakeDnsServer server;
  ASSERT_NE(server.port(), 0);
  // The server takes queries and counts them but sends nothing back, so only the time-out can end
  // the lookup.
  server.SetSilent(true);
  const DravixClient dravix = Load(ResolverLine(server.address()) + "TimeoutMs=300\n");
  ASSERT_TRUE(dravix.ok());
  ::testing::internal::CaptureStderr();
  // Measured on the real clock, since the fake one stands still during this test.
  const auto start = std::chrono::steady_clock::now();
  const int32_t code = dravix.Query("127.0.0.2");
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  // The window around 300 ms is wide: a little less for timer rounding, more for a busy machine.
  // The upper bound still fails if the time-out were applied twice over and more.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(800));
  EXPECT_GE(server.Queries("2.0.0.127.zen.test"), 1);  // asked, and retried within the time
  EXPECT_EQ(err,
            "dravix: lookup of 2.0.0.127.zen.test failed: no answer within 300 ms; counted as "
            "not listed\n");
}

TEST_F(DravixDnsTest, PortWithNothingListeningFailsWithoutWaitingOut) {
  // A port that was free a moment ago stands for a resolver that isn't running.
  const uint16_t port = testing::FindFreePort();
  ASSERT_NE(port, 0);
  const DravixClient dravix =
      Load(ResolverLine("127.0.0.1:" + std::to_string(port)) + "TimeoutMs=3000\n");
  ASSERT_TRUE(dravix.ok());
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dravix.Query("127.0.0.2"), 0);
  // The bound is the 3000 ms time-out plus half a second of slack.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  // Only the start of the message is compared, so the reason that follows it is left open.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("lookup of 2.0.0.127.zen.test failed"),
            std::string::npos);
}

TEST_F(DravixDnsTest, FailedLookupIsKeptOnlyAFewSeconds) {
  FakeDnsServer server;
  ASSERT_NE(server.port(), 0);
  server.Set("2.0.0.127.zen.test", FakeAnswer{.rcode = 2});  // SERVFAIL
  server.Set("3.0.0.127.zen.test", FakeAnswer{.rcode = 5});  // REFUSED
  const DravixClient dravix = Load(ResolverLine(server.address()));
  ASSERT_TRUE(dravix.ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(dravix.Query("127.0.0.2"), 0);
  EXPECT_EQ(dravix.Query("127.0.0.3"), 0);
  // Kept as a baseline, because one failed lookup may send more than one query.
  const int asked = server.Queries("2.0.0.127.zen.test");
  EXPECT_GE(asked, 1);
  // At 4999 ms the failure is still answered from the cache; one more millisecond and it is gone.
  // Five seconds is far below the default CacheMinSeconds of 60, so that minimum does not stretch
  // the life of a failure.
  FakeClock::Advance(4999);
  int32_t info = 0;
  EXPECT_EQ(dravix.Query("127.0.0.2", &info), 0);
  EXPECT_EQ(info, kCacheHitOnly);
  FakeClock::Advance(1);
  EXPECT_EQ(dravix.Query("127.0.0.2", &info), 0);
  EXPECT_EQ(info, 2);  // fresh; both failures dropped
  const std::string err = ::testing::internal::GetCapturedStderr();
  // More queries than the baseline prove that the server was asked again.
  EXPECT_GT(server.Queries("2.0.0.127.zen.test"), asked);
  EXPECT_NE(err.find("lookup of 2.0.0.127.zen.test failed: "), std::string::npos) << err;
}

TEST_F(DravixDnsTest, CacheKeepsAnswersForTheirClampedTtl) {
  FakeDnsServer server;
  ASSERT_NE(server.port(), 0);
  // With bounds of 10 and 1000 seconds, TTL 100 stays, 5 is raised to 10 and 86400 is cut to 1000.
  // The NXDOMAIN is kept for 30 seconds, the lesser of its TTL of 900 and the SOA minimum.
  server.Set("2.0.0.127.zen.test", FakeAnswer{.addresses = {Ip(127, 0, 0, 2)}, .ttl = 100});
  server.Set("4.0.0.127.zen.test", FakeAnswer{.addresses = {Ip(127, 0, 0, 4)}, .ttl = 5});
  server.Set("9.0.0.127.zen.test", FakeAnswer{.rcode = 3, .ttl = 900, .soa_minimum = 30});
  server.Set("spam.example.dbl.test", FakeAnswer{.addresses = {Ip(127, 0, 1, 2)}, .ttl = 86400});
  const DravixClient dravix =
      Load(ResolverLine(server.address()) + "CacheMinSeconds=10\nCacheMaxSeconds=1000\n");
  ASSERT_TRUE(dravix.ok());

  // Each step relies on the entries that earlier ones left, so their order matters. want_info is
  // the number of expired entries the call dropped, made negative when the answer came from the
  // cache; want_count is what remains afterwards, the answer just given included.
  struct Step {
    const char* name;
    uint64_t at_seconds;
    const char* ask;
    int32_t want_code;
    int32_t want_info;
    int32_t want_count;
  } steps[] = {
      {"fresh", 0, "127.0.0.2", 2, 0, 1},
      {"fresh, TTL 5 raised to 10", 0, "127.0.0.4", 4, 0, 2},
      {"fresh NXDOMAIN, SOA minimum 30", 0, "127.0.0.9", 0, 0, 3},
      {"fresh, TTL a day cut to 1000", 0, "spam.example", 2, 0, 4},
      {"cache", 9, "127.0.0.4", 4, kCacheHitOnly, 4},
      {"cache, the TTL-5 answer dropped at 10 s", 10, "127.0.0.2", 2, -1, 3},
      {"cache, the negative answer dropped at 30 s", 30, "127.0.0.2", 2, -1, 2},
      {"fresh at 100 s, its own entry dropped", 100, "127.0.0.2", 2, 1, 2},
      {"cache before 1000 s; the answer renewed at 100 s dropped", 999, "spam.example", 2, -1, 1},
      {"fresh at 1000 s, its own entry dropped", 1000, "spam.example", 2, 1, 1},
  };
  for (const Step& s : steps) {
    // Counted from kStart each time, so at_seconds is the time since the first step and not since
    // the previous one.
    FakeClock::SetTicks(kStart + s.at_seconds * kSecond);
    int32_t info = 0;
    EXPECT_EQ(dravix.Query(s.ask, &info), s.want_code) << s.name;
    EXPECT_EQ(info, s.want_info) << s.name;
    EXPECT_EQ(dravix.cache_count(), s.want_count) << s.name;
  }
  EXPECT_EQ(server.Queries("2.0.0.127.zen.test"), 2);
  EXPECT_EQ(server.Queries("4.0.0.127.zen.test"), 1);
  EXPECT_EQ(server.Queries("spam.example.dbl.test"), 2);
}

// Every way of writing an IPv6 address asks the same name and shares its cache entry, kept
// within the same TTL bounds as an IPv4 answer.
TEST_F(DravixDnsTest, IPv6AnswerIsCachedUnderItsNibbleName) {
  // All 32 hexadecimal digits of the address in reverse order, zeros included, one label each.
  const std::string name = "b.a.9.8.7.6.5.0.4.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.8.b.d.0.1.0.0.2.zen.test";
  FakeDnsServer server;
  ASSERT_NE(server.port(), 0);
  server.Set(name, FakeAnswer{.addresses = {Ip(127, 0, 0, 10)}, .ttl = 86400});
  const DravixClient dravix =
      Load(ResolverLine(server.address()) + "CacheMinSeconds=10\nCacheMaxSeconds=1000\n");
  ASSERT_TRUE(dravix.ok());
  int32_t info = -1;
  EXPECT_EQ(dravix.Query("2001:db8:1:2:3:4:567:89ab", &info), 10);
  EXPECT_EQ(info, 0);
  // The TTL of a day is cut to 1000 seconds, so 999 is the last second at which the entry still
  // answers. The spelling differs in case and in a leading zero.
  FakeClock::SetTicks(kStart + 999 * kSecond);
  EXPECT_EQ(dravix.Query("2001:DB8:1:2:3:4:0567:89AB", &info), 10);
  EXPECT_EQ(info, kCacheHitOnly);
  FakeClock::SetTicks(kStart + 1000 * kSecond);
  EXPECT_EQ(dravix.Query("2001:0db8:0001:0002:0003:0004:0567:89ab", &info), 10);
  // Its own expired entry is the one dropped before the fresh lookup.
  EXPECT_EQ(info, 1);
  EXPECT_EQ(server.Queries(name), 2);
  // Three spellings leave one entry, so the cache key can't be the text as it was passed.
  EXPECT_EQ(dravix.cache_count(), 1);
}

TEST_F(DravixDnsTest, MostSevereOfSeveralRecordsGivesTheCodeInAnyOrder) {
  FakeDnsServer server;
  ASSERT_NE(server.port(), 0);
  // The last octets run from 2 to 11 and then start over, so each record alone would be a listing.
  // Only their number, 17, can turn the answer into 0.
  std::vector<uint32_t> many;
  for (uint32_t i = 0; i < 17; ++i) many.push_back(Ip(127, 0, 0, 2 + i % 10));
  struct Case {
    const char* name;
    std::vector<uint32_t> records;
    int32_t want;
  } cases[] = {
      {"SBL first", {Ip(127, 0, 0, 2), Ip(127, 0, 0, 4), Ip(127, 0, 0, 10)}, 2},
      {"SBL in the middle", {Ip(127, 0, 0, 4), Ip(127, 0, 0, 2), Ip(127, 0, 0, 10)}, 2},
      {"SBL last", {Ip(127, 0, 0, 10), Ip(127, 0, 0, 4), Ip(127, 0, 0, 2)}, 2},
      {"XBL over PBL", {Ip(127, 0, 0, 11), Ip(127, 0, 0, 4)}, 4},
      {"do-not-route set is SBL", {Ip(127, 0, 0, 10), Ip(127, 0, 0, 9)}, 9},
      {"sixteen records", std::vector<uint32_t>(many.begin(), many.begin() + 16), 2},
      {"seventeen records are no listing", many, 0},
      {"one record outside 127/8 spoils the answer", {Ip(127, 0, 0, 2), Ip(10, 0, 0, 2)}, 0},
      {"one error code spoils the answer", {Ip(127, 0, 0, 2), Ip(127, 255, 255, 254)}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    // Case n answers for 127.0.0.n. The loop below counts the same way, so both must walk the
    // table in the same order.
    server.Set(std::to_string(n) + ".0.0.127.zen.test", FakeAnswer{.addresses = c.records});
  }
  const DravixClient dravix = Load(ResolverLine(server.address()));
  ASSERT_TRUE(dravix.ok());
  n = 0;
  for (const Case& c : cases) {
    ++n;
    EXPECT_EQ(dravix.Query("127.0.0." + std::to_string(n)), c.want) << c.name;
  }
}

// Such text must be turned away before a lookup: the result is 0, no query leaves and no cache
// entry is made.
TEST_F(DravixDnsTest, NamesThatAreNoHostNamesAreNeverQueried) {
  FakeDnsServer server;
  ASSERT_NE(server.port(), 0);
  const DravixClient dravix = Load(ResolverLine(server.address()));
  ASSERT_TRUE(dravix.ok());
  // Among these are an IPv6 address with two "::", one with an interface suffix and a name with an
  // empty label.
  for (const char* name : {"MAIL FROM:<", "", "<>", "[192.0.2.1]", "user@example.com",
                           "bad_name.example", "2001:db8::1::2", "fe80::1%eth0", "a..b"}) {
    int32_t info = -1;
    EXPECT_EQ(dravix.Query(name, &info), 0) << name;
    EXPECT_EQ(info, 0) << name;
  }
  int32_t info = -1;
  // Called directly and not through DravixClient::Query, which sets info to 0 beforehand. The 0
  // checked next is therefore written by the library, even with null for both texts.
  EXPECT_EQ(dravix.query(nullptr, &info, nullptr), 0);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(server.TotalQueries(), 0);
  EXPECT_EQ(dravix.cache_count(), 0);
}

TEST_F(DravixDnsTest, BadSettingsAreReportedAndTheDefaultsServe) {
  const DravixClient dravix =
      Load(ResolverLine(zones_->address()) + "TimeoutMs=fast\nCacheMaxSeconds=0\n");
  ASSERT_TRUE(dravix.ok());
  ::testing::internal::CaptureStderr();
  // Output is captured only after Load, yet both complaints are expected, so they must come out
  // with the first query. The code 2 shows that the valid Resolver line still took effect.
  EXPECT_EQ(dravix.Query("127.0.0.2"), 2);
  // The order is that of the integer settings in the reader, and the refused maximum of 0 leaves
  // 3600 in place.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "dravix: vorlyn.ini [DNSBL] TimeoutMs=\"fast\" is not a whole number from 1 to "
            "60000; using 2000\n"
            "dravix: vorlyn.ini [DNSBL] CacheMaxSeconds=\"0\" is not a whole number from 1 to "
            "604800; using 3600\n");
}

}  // namespace
}  // namespace vorlyn::dravix

namespace vorlyn::dravix {
namespace {

TEST_F(DravixDnsTest, ResolversAreTriedInTurnIPv6Too) {
  // Nothing listens on port 9 of either loopback address: the third server answers.
  const DravixClient dravix =
      Load(ResolverLine("[::1]:9, 127.0.0.1:9, " + zones_->address()) + "TimeoutMs=3000\n");
  ASSERT_TRUE(dravix.ok());
  // Code 2 can come only from the test zones, so the lookup got past both dead servers within the
  // time-out.
  EXPECT_EQ(dravix.Query("127.0.0.2"), 2);
}

}  // namespace
}  // namespace vorlyn::dravix

namespace vorlyn::dravix {
namespace {

// Writes its own settings and not through Load, which turns probes off. Without ProbeMinutes the
// default of 10 applies, and the zone is probed before it serves a client.
TEST_F(DravixDnsTest, ZoneThatRefusesItsProbeIsNotUsed) {
  FakeDnsServer server;
  ASSERT_NE(server.port(), 0);
  // A public resolver's refusal for the test entries; a listing for a client.
  server.Set("2.0.0.127.zen.test", FakeAnswer{.addresses = {Ip(127, 255, 255, 254)}});
  server.Set("1.0.0.127.zen.test", FakeAnswer{.addresses = {Ip(127, 255, 255, 254)}});
  // This listing would give code 2 if the zone were used, so the 0 expected below can't come from
  // a missing record.
  server.Set("2.0.0.10.zen.test", FakeAnswer{.addresses = {Ip(127, 0, 0, 2)}});
  host_.work_dir().Write("vorlyn.ini", "[DNSBL]\nIPZone=zen.test\nDomainZone=dbl.test\n" +
                                           ResolverLine(server.address()));
  ASSERT_TRUE(host_.Install("dravix.so"));
  LoadedLibrary lib = host_.Load("dravix.so");
  ASSERT_TRUE(lib.ok());
  DravixClient dravix;
  dravix.query = lib.Symbol<QueryIPAddressFn>("QueryIPAddress");
  dravix.cache_count = lib.Symbol<DNSCacheCountFn>("DNSCacheCount");
  dravix.hit_rate = lib.Symbol<DNSCacheHitRateFn>("DNSCacheHitRate");
  dravix.error_count = lib.Symbol<DNSBLErrorCountFn>("DNSBLErrorCount");
  const auto zone_status = lib.Symbol<DravixZoneStatusFn>("DravixZoneStatus");
  const auto next_notice = lib.Symbol<DravixNextNoticeFn>("DravixNextNotice");
  ASSERT_TRUE(dravix.ok() && zone_status && next_notice);

  EXPECT_EQ(dravix.Query("10.0.0.2"), 0);
  EXPECT_EQ(server.Queries("2.0.0.10.zen.test"), 0);  // not asked at all
  DravixZoneInfo zones[4];
  // Two zones are configured, one for addresses and one for domains, and the array has room for
  // more, so the result is the true number.
  ASSERT_EQ(zone_status(zones, 4), 2);
  EXPECT_EQ(std::string(zones[0].zone), "zen.test");
  EXPECT_EQ(zones[0].healthy, 0);
  // One change to unhealthy is counted, although both test entries were refused.
  EXPECT_EQ(zones[0].turned_unhealthy, 1);
  // Each call hands over one notice until the result is no longer above 0. All are gathered before
  // the search, so the position of the expected one doesn't matter.
  std::string log;
  char line[512];
  while (next_notice(line, sizeof line) > 0) log += std::string(line) + "\n";
  EXPECT_NE(log.find("zone zen.test is unhealthy: its test entries got a refusal"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace vorlyn::dravix
