/*
 * Checks how probe answers are judged, and how a zone's health, log lines and probe times follow
 * from them. The judging is tested as a pure function on pairs of answers; the rest drives
 * ProbeDue with made-up times and a fake resolver, whose lookup counts show which zones were
 * really asked.
 */
#include "addons/dravix/zone_health.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "addons/dravix/fake_resolver.h"

namespace vorlyn::dravix {
namespace {

constexpr uint64_t kMinute = 60000;

TEST(ZoneHealth, ProbeAnswersAndWhatTheyMean) {
  const CachedAnswer listed{AnswerStatus::kListed, {Ip(127, 0, 0, 2)}, {}};
  const CachedAnswer none{AnswerStatus::kNotListed, {}, {}};
  const CachedAnswer refused{AnswerStatus::kRefused, {}, {}};
  const CachedAnswer failed{AnswerStatus::kFailed, {}, {}};
  const CachedAnswer foreign{AnswerStatus::kUnusable, {}, {}};
  struct Case {
    const char* name;
    // Answers for the name that should be listed and for the one that must not be.
    CachedAnswer test_entry, must_not;
    bool healthy, warning;
  } cases[] = {
      {"as it should", listed, none, true, false},
      {"test entry missing", none, none, true, true},
      {"refusal", refused, refused, false, false},
      {"refusal of the second only", listed, refused, false, false},
      {"no answer", failed, none, false, false},
      {"foreign answer", foreign, none, false, false},
      {"lists everything", listed, listed, false, false},
  };
  for (const Case& c : cases) {
    // Starts as true, so a path through Judge that forgot to clear it would fail the healthy and
    // unhealthy cases that expect false.
    bool warning = true;
    EXPECT_EQ(ZoneHealth::Judge(c.test_entry, c.must_not, &warning).empty(), c.healthy) << c.name;
    EXPECT_EQ(warning, c.warning) << c.name;
  }
}

TEST(ZoneHealth, ChangesAreLoggedOnceAndProbesRepeatOnTheirInterval) {
  auto owned = std::make_unique<FakeResolver>();
  // The service takes over the resolver, so this plain pointer is kept to script and count lookups
  // while the service lives.
  FakeResolver* resolver = owned.get();
  BlocklistService service(DravixConfig{}, std::move(owned), [](std::string_view) {});
  std::vector<std::string> log;
  ZoneState ip_zone;
  ip_zone.zone = "ip.test";
  ZoneState domains;
  domains.zone = "dom.test";
  domains.address = false;
  ZoneHealth health({ip_zone, domains}, 10 * kMinute,
                    [&](std::string_view line) { log.emplace_back(line); });
  resolver->Set("2.0.0.127.ip.test", Address(Ip(127, 255, 255, 254), 60));
  resolver->Set("1.0.0.127.ip.test", Address(Ip(127, 255, 255, 254), 60));
  resolver->Set("test.dom.test", Address(Ip(127, 0, 1, 2), 60));

  EXPECT_TRUE(health.Usable("ip.test"));  // not probed yet
  health.ProbeDue(service, 0);
  EXPECT_FALSE(health.Usable("ip.test"));
  EXPECT_TRUE(health.Usable("dom.test"));
  // A zone that was never given to the constructor counts as usable.
  EXPECT_TRUE(health.Usable("other.test"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("zone ip.test is unhealthy: its test entries got a refusal"),
            std::string::npos);
  EXPECT_EQ(log[1], "zone dom.test is healthy");

  health.ProbeDue(service, kMinute / 2);  // nothing due
  EXPECT_EQ(resolver->Lookups("2.0.0.127.ip.test"), 1);
  // The failed probe at 0 set the next one to min(600000, 60000) = 60000 ms, which is exactly now;
  // the healthy zone waits until 600000.
  health.ProbeDue(service, kMinute);  // the unhealthy zone again, the healthy one not yet
  EXPECT_EQ(resolver->Lookups("2.0.0.127.ip.test"), 2);
  EXPECT_EQ(resolver->Lookups("invalid.dom.test"), 1);
  health.ProbeDue(service, 10 * kMinute);  // both due, nothing changed
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(resolver->Lookups("2.0.0.127.ip.test"), 3);
  EXPECT_EQ(resolver->Lookups("invalid.dom.test"), 2);

  // The zone now lists its test entry and not the other one, so the next probe passes.
  resolver->Set("2.0.0.127.ip.test", Address(Ip(127, 0, 0, 2), 60));
  resolver->Set("1.0.0.127.ip.test", NoRecord());
  health.ProbeDue(service, 20 * kMinute);
  EXPECT_TRUE(health.Usable("ip.test"));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2], "zone ip.test is healthy");
  const std::vector<ZoneState> states = health.Snapshot();
  // Three failed probes, at 0, 1 and 10 minutes, count as one turn because only a change of health
  // is counted.
  EXPECT_EQ(states[0].turned_unhealthy, 1u);
  EXPECT_EQ(states[0].healthy, 1);
}

// With no probes the zone stays at its initial state, which is usable, and the resolver is not
// asked at all.
TEST(ZoneHealth, NoProbesWhenTheIntervalIsZero) {
  auto owned = std::make_unique<FakeResolver>();
  FakeResolver* resolver = owned.get();
  BlocklistService service(DravixConfig{}, std::move(owned), [](std::string_view) {});
  ZoneState z;
  z.zone = "ip.test";
  ZoneHealth health({z}, 0, [](std::string_view) {});
  health.ProbeDue(service, 0);
  EXPECT_EQ(resolver->TotalLookups(), 0);
  EXPECT_TRUE(health.Usable("ip.test"));
}

}  // namespace
}  // namespace vorlyn::dravix
