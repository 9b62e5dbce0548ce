/*
 * Tests BlocklistService on one thread, with scripted resolver answers and made-up times. Each
 * test calls Make, scripts answers under the full lookup name (address numbers reversed, then the
 * zone) and calls Ask with an explicit time, so hours pass without waiting. The checks combine the
 * returned code and info with the resolver's lookup counts, the service's counters and the
 * recorded warnings. Make must come first, since it creates both the service and the resolver that
 * the tests script.
 */
#include "addons/dravix/blocklist_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addons/dravix/fake_resolver.h"

namespace vorlyn::dravix {
namespace {

constexpr uint64_t kStart = 1000000;
constexpr uint64_t kSecond = 1000;

// A service over a FakeResolver, zones "ip.test" and "dom.test", recording its warnings.
class BlocklistServiceTest : public ::testing::Test {
 protected:
  // These bounds are set apart from DravixConfig's defaults, so the expected times below do not
  // depend on them.
  void Make(int32_t min_seconds = 10, int32_t max_seconds = 1000) {
    DravixConfig config;
    config.ip_zone = "ip.test";
    config.domain_zone = "dom.test";
    config.cache_min_seconds = min_seconds;
    config.cache_max_seconds = max_seconds;
    auto resolver = std::make_unique<FakeResolver>();
    // Taken before the move below: the service owns the resolver, and this pointer is good only
    // until the next Make replaces that service.
    resolver_ = resolver.get();
    service_ = std::make_unique<BlocklistService>(
        config, std::move(resolver), [this](std::string_view line) { log_.emplace_back(line); });
  }
  QueryAnswer Ask(const std::string& name, uint64_t at) { return service_->Query(name, at); }

  FakeResolver* resolver_ = nullptr;
  std::unique_ptr<BlocklistService> service_;
  std::vector<std::string> log_;
};

TEST_F(BlocklistServiceTest, CodeIsTheLastNumberOfTheAnswer) {
  Make();
  struct Case {
    const char* name;
    std::string ask;
    std::string looked_up;
    LookupResult result;
    int32_t want;
  } cases[] = {
      {"SBL", "1.0.0.1", "1.0.0.1.ip.test", Address(Ip(127, 0, 0, 2), 300), 2},
      {"SBL CSS", "1.0.0.2", "2.0.0.1.ip.test", Address(Ip(127, 0, 0, 3), 300), 3},
      {"XBL", "1.0.0.3", "3.0.0.1.ip.test", Address(Ip(127, 0, 0, 4), 300), 4},
      {"PBL", "1.0.0.4", "4.0.0.1.ip.test", Address(Ip(127, 0, 0, 11), 300), 11},
      {"DBL", "spam.example", "spam.example.dom.test", Address(Ip(127, 0, 1, 2), 300), 2},
      {"no record", "1.0.0.5", "5.0.0.1.ip.test", NoRecord(), 0},
      {"failure", "1.0.0.6", "6.0.0.1.ip.test", Failure("server failure"), 0},
      {"blocklist error code", "1.0.0.7", "7.0.0.1.ip.test", Address(Ip(127, 255, 255, 254), 60),
       0},
      {"answer outside 127/8", "ads.example", "ads.example.dom.test", Address(Ip(10, 0, 0, 2), 60),
       0},
  };
  for (const Case& c : cases) resolver_->Set(c.looked_up, c.result);
  for (const Case& c : cases) {
    const QueryAnswer got = Ask(c.ask, kStart);
    EXPECT_EQ(got.code, c.want) << c.name;
    // All names are asked at the same instant, so nothing has expired and each answer is a fresh
    // one.
    EXPECT_EQ(got.info, 0) << c.name;
    // Finding the lookup under this exact name also proves the reversal and the choice of zone.
    EXPECT_EQ(resolver_->Lookups(c.looked_up), 1) << c.name;
  }
}

TEST_F(BlocklistServiceTest, InfoTellsCacheAnswersAndDroppedEntries) {
  Make();
  resolver_->Set("1.0.0.1.ip.test", Address(Ip(127, 0, 0, 2), 100));
  resolver_->Set("2.0.0.1.ip.test", Address(Ip(127, 0, 0, 4), 20));
  resolver_->Set("3.0.0.1.ip.test", Address(Ip(127, 0, 0, 10), 20));
  struct Step {
    const char* name;
    const char* ask;
    uint64_t at;
    int32_t want_code;
    int32_t want_info;
    int32_t want_count;  // DNSCacheCount after the step
  } steps[] = {
      {"fresh, nothing dropped", "1.0.0.1", kStart, 2, 0, 1},
      {"cache, nothing dropped", "1.0.0.1", kStart + 1, 2, kCacheHitOnly, 1},
      {"second fresh", "1.0.0.2", kStart + 2, 4, 0, 2},
      {"third fresh", "1.0.0.3", kStart + 3, 10, 0, 3},
      {"cache, two expired dropped", "1.0.0.1", kStart + 23 * kSecond, 2, -2, 1},
      {"fresh, one expired dropped", "1.0.0.2", kStart + 100 * kSecond, 4, 1, 1},
  };
  for (const Step& s : steps) {
    const QueryAnswer got = Ask(s.ask, s.at);
    EXPECT_EQ(got.code, s.want_code) << s.name;
    EXPECT_EQ(got.info, s.want_info) << s.name;
    EXPECT_EQ(service_->CacheCount(), s.want_count) << s.name;
  }
  EXPECT_EQ(resolver_->Lookups("2.0.0.1.ip.test"), 2);
  // The second and fifth steps were the hits; 200 / 6 is cut to 33.
  EXPECT_EQ(service_->HitRate(), 33);  // 2 of 6
}

TEST_F(BlocklistServiceTest, AnswersAreKeptForTheirTtlWithinTheBounds) {
  struct Case {
    const char* name;
    LookupResult result;
    // The first moment at which the answer is no longer served.
    uint64_t kept_ms;
  } cases[] = {
      {"own TTL", Address(Ip(127, 0, 0, 2), 100), 100 * kSecond},
      {"short TTL raised to the minimum", Address(Ip(127, 0, 0, 2), 3), 10 * kSecond},
      {"zero TTL raised to the minimum", Address(Ip(127, 0, 0, 2), 0), 10 * kSecond},
      {"long TTL cut to the maximum", Address(Ip(127, 0, 0, 2), 86400), 1000 * kSecond},
      {"negative answer with SOA TTL", NoRecordWithTtl(30), 30 * kSecond},
      {"negative answer without SOA: the minimum", NoRecord(), 10 * kSecond},
      {"failure: a few seconds", Failure("time-out"), kFailureCacheSeconds * kSecond},
      {"error code: its TTL", Address(Ip(127, 255, 255, 255), 50), 50 * kSecond},
  };
  for (const Case& c : cases) {
    // A new service for each case, so no cached answer carries over.
    Make();
    resolver_->Set("1.0.0.1.ip.test", c.result);
    Ask("1.0.0.1", kStart);
    // The last millisecond still comes from the cache; at kept_ms itself the entry is dropped,
    // which gives info 1 and a second lookup.
    EXPECT_EQ(Ask("1.0.0.1", kStart + c.kept_ms - 1).info, kCacheHitOnly) << c.name;
    EXPECT_EQ(resolver_->Lookups("1.0.0.1.ip.test"), 1) << c.name;
    EXPECT_EQ(Ask("1.0.0.1", kStart + c.kept_ms).info, 1) << c.name;
    EXPECT_EQ(resolver_->Lookups("1.0.0.1.ip.test"), 2) << c.name;
  }
}

TEST_F(BlocklistServiceTest, FailureIsKeptNoLongerThanTheMaximum) {
  Make(0, 2);
  resolver_->Set("1.0.0.1.ip.test", Failure("time-out"));
  Ask("1.0.0.1", kStart);
  // With the maximum at 2, the keep time is min(5, 2) seconds. Had the full five seconds applied,
  // this would still be a cache answer.
  EXPECT_EQ(Ask("1.0.0.1", kStart + 2 * kSecond).info, 1);
  EXPECT_EQ(resolver_->Lookups("1.0.0.1.ip.test"), 2);
}

TEST_F(BlocklistServiceTest, ZeroTtlWithZeroMinimumIsNotCached) {
  Make(0, 1000);
  resolver_->Set("1.0.0.1.ip.test", Address(Ip(127, 0, 0, 2), 0));
  EXPECT_EQ(Ask("1.0.0.1", kStart).code, 2);
  EXPECT_EQ(service_->CacheCount(), 0);
  // Info is 0 and not 1: the first answer was never stored, so there was no expired entry to drop.
  EXPECT_EQ(Ask("1.0.0.1", kStart).info, 0);
  EXPECT_EQ(resolver_->Lookups("1.0.0.1.ip.test"), 2);
}

TEST_F(BlocklistServiceTest, NamesThatAreNoHostNamesAreNotLookedUp) {
  Make();
  for (const char* name : {"MAIL FROM:<", "", "<>", "[1.2.3.4]", "a b", "2001:db8::1::2"}) {
    const QueryAnswer got = Ask(name, kStart);
    EXPECT_EQ(got.code, 0) << name;
    EXPECT_EQ(got.info, 0) << name;
  }
  EXPECT_EQ(resolver_->TotalLookups(), 0);
  EXPECT_EQ(service_->CacheCount(), 0);
  // Rejected names count neither as hits nor as misses, so the total is still zero.
  EXPECT_EQ(service_->HitRate(), 0);
}

TEST_F(BlocklistServiceTest, ErrorAnswersAreCountedAndWarnedOncePerZonePerHour) {
  Make();
  for (uint32_t i = 1; i <= 4; ++i) {
    resolver_->Set(std::to_string(i) + ".0.0.1.ip.test", Address(Ip(127, 255, 255, 254), 60));
  }
  resolver_->Set("a.example.dom.test", Address(Ip(127, 255, 255, 255), 60));
  resolver_->Set("5.0.0.1.ip.test", Address(Ip(127, 0, 0, 2), 60));

  EXPECT_EQ(Ask("1.0.0.1", kStart).code, 0);
  EXPECT_EQ(Ask("1.0.0.2", kStart + kSecond).code, 0);
  EXPECT_EQ(Ask("1.0.0.2", kStart + kSecond).code, 0);  // cache answer: not counted again
  EXPECT_EQ(Ask("a.example", kStart + 2 * kSecond).code, 0);
  EXPECT_EQ(Ask("1.0.0.5", kStart + 3 * kSecond).code, 2);
  // One second short of the hour since the first ip.test warning, so it is counted but not logged.
  EXPECT_EQ(Ask("1.0.0.3", kStart + 3599 * kSecond).code, 0);
  EXPECT_EQ(service_->ErrorCount(), 4);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0],
            "ip.test answered 127.255.255.254 for 1.0.0.1.ip.test (query refused: it does not "
            "answer queries through this resolver (public or open resolver)); counted as not "
            "listed");
  EXPECT_EQ(log_[1],
            "dom.test answered 127.255.255.255 for a.example.dom.test (query refused: too many "
            "queries (rate limited)); counted as not listed");

  // Exactly one hour after the first warning the next is let through, and it reports the two held
  // back in between.
  EXPECT_EQ(Ask("1.0.0.4", kStart + 3600 * kSecond).code, 0);
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_EQ(log_[2],
            "ip.test answered 127.255.255.254 for 4.0.0.1.ip.test (query refused: it does not "
            "answer queries through this resolver (public or open resolver)); counted as not "
            "listed (2 more like it since the last warning)");
}

TEST_F(BlocklistServiceTest, FailuresAreWarnedOncePerZonePerHour) {
  Make();
  resolver_->Set("1.0.0.1.ip.test", Failure("Timeout while contacting DNS servers"));
  resolver_->Set("2.0.0.1.ip.test", Failure("Timeout while contacting DNS servers"));
  Ask("1.0.0.1", kStart);
  Ask("1.0.0.2", kStart);
  // A failed lookup is no answer from the blocklist, so it warns without raising the error count.
  EXPECT_EQ(service_->ErrorCount(), 0);
  EXPECT_EQ(log_, std::vector<std::string>{
                      "lookup of 1.0.0.1.ip.test failed: Timeout while contacting DNS servers; "
                      "counted as not listed"});
}

}  // namespace
}  // namespace vorlyn::dravix
