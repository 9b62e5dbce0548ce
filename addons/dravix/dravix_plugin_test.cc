// The real dravix.so under the plug-in: vorlyn.so asks it about each session's client address
// at session start, and an SBL-listed client is refused at its greeting.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "addons/dravix/testing/dnsmasq_server.h"
#include "abi/host_interface.h"
#include "tests/testhost/test_host.h"
#include "tests/testhost/test_session.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::dravix {
namespace {

using testing::DnsmasqServer;
using vorlyn::testing::FakeClock;
using vorlyn::testing::TestHost;
using vorlyn::testing::TestSession;

// Each test starts a DNS server that answers for zen.test, writes a vorlyn.ini that points the
// add-on's resolver at it, and then drives client sessions through the plug-in's events. The first
// test checks what each client gets back and what is counted; the second checks which warnings
// reach the host's log. The zones must be up and the settings written before Startup, and
// Closedown comes after the last session.
constexpr int32_t kSblHits = 510;
constexpr int32_t kXblHits = 520;

TEST(DravixUnderPlugin, ListedClientGetsTheTriggerAndIsRefusedAtItsGreeting) {
  // IPv6 listings in nibble form: 2a00:1450:4001:81b::200e (SBL), 2a00:1450:4001:81c::5 (XBL)
  // and the private fd00::1 (SBL, never asked).
  DnsmasqServer zones(
      {"local=/zen.test/", "host-record=14.13.12.11.zen.test,127.0.0.2",
       "host-record=24.23.22.21.zen.test,127.0.0.4",
       "host-record=e.0.0.2.0.0.0.0.0.0.0.0.0.0.0.0.b.1.8.0.1.0.0.4.0.5.4.1.0.0.a.2.zen.test,"
       "127.0.0.2",
       "host-record=5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.c.1.8.0.1.0.0.4.0.5.4.1.0.0.a.2.zen.test,"
       "127.0.0.4",
       "host-record=1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.d.f.zen.test,"
       "127.0.0.2"});
  ASSERT_TRUE(zones.ok()) << zones.error();
  // The test does not set the clock again, so the blacklist entry made in the first loop has not
  // aged when the second loop looks for it.
  FakeClock::SetTicks(20000000);
  TestHost host;
  // Lookups go to the IPZone value, but the refusal text carries the SBL value. The two differ
  // here, so the expected reply shows which one was used.
  host.work_dir().Write("vorlyn.ini", "[DNSBL]\nIPZone=zen.test\nSBL=sbl.zen.test\nResolver=" +
                                          zones.address() + "\n");
  ASSERT_TRUE(host.Install("quorrel.so"));
  ASSERT_TRUE(host.Install("dravix.so"));
  ASSERT_TRUE(host.LoadPlugin());
  ASSERT_TRUE(host.Startup("Vorlyn", "1111111"));

  struct Case {
    const char* name;
    const char* client_ip;
    int32_t want_verdict;
    std::string want_reply;
    std::vector<std::string> want_notes;
  } cases[] = {
      {"SBL-listed: refused and blacklisted",
       "11.12.13.14",
       kVerdictDrop,
       "551 Rejected, blocked by sbl.zen.test",
       {"Host blocked by Spamhaus SBL, connection dropped and host blacklisted."}},
      {"XBL-listed: tagged, not refused",
       "21.22.23.24",
       kVerdictContinue,
       "",
       {"Host blocked by Spamhaus XBL, tagging message."}},
      {"not listed", "31.32.33.34", kVerdictContinue, "", {}},
      {"SBL-listed IPv6: refused and blacklisted",
       "2a00:1450:4001:81b::200e",
       kVerdictDrop,
       "551 Rejected, blocked by sbl.zen.test",
       {"Host blocked by Spamhaus SBL, connection dropped and host blacklisted."}},
      {"XBL-listed IPv6, written in full: tagged, not refused",
       "2A00:1450:4001:081C:0:0:0:5",
       kVerdictContinue,
       "",
       {"Host blocked by Spamhaus XBL, tagging message."}},
      {"listed private IPv6: never asked", "fd00::1", kVerdictContinue, "", {}},
      {"IPv6 not listed", "2a00:1450:4001:81d::1", kVerdictContinue, "", {}},
  };
  // The IPv6 cases lie in different /64s (81b, 81c, 81d), so blacklisting the refused one does not
  // catch those after it.
  for (const Case& c : cases) {
    TestSession s(host);
    s.SetClientIp(c.client_ip);
    // Even a listed client gets 0 here and at session start; its refusal is held back until the
    // EHLO.
    EXPECT_EQ(s.Fire(kEventConnect), 0) << c.name;
    EXPECT_EQ(s.Fire(kEventSessionStart), 0) << c.name;
    EXPECT_EQ(s.Fire(kEventHelo, "EHLO mail.client.example\r\n"), c.want_verdict) << c.name;
    EXPECT_EQ(s.reply(), c.want_reply) << c.name;
    EXPECT_EQ(s.notes(), c.want_notes) << c.name;
    s.Fire(kEventClose);
  }
  // One IPv4 and one IPv6 client for each list. The zone does hold an SBL record for fd00::1, so
  // asking about it would make this 3.
  EXPECT_EQ(host.StatValue(kSblHits), 2);
  EXPECT_EQ(host.StatValue(kXblHits), 2);

  // The refused IPv6 client's whole /64 is on the short-term blacklist now.
  const std::pair<const char*, int32_t> after[] = {{"2a00:1450:4001:81b:ffff::1", kVerdictDrop},
                                                   {"2a00:1450:4001:81a::200e", kVerdictContinue}};
  // The first address shares only 2a00:1450:4001:81b with the refused client and has no record of
  // its own, so a drop at connect must come from the blacklist. The second ends in 200e as well
  // but lies in another /64, so it passes.
  for (const auto& [ip, want] : after) {
    TestSession s(host);
    s.SetClientIp(ip);
    EXPECT_EQ(s.Fire(kEventConnect), want) << ip;
    s.Fire(kEventClose);
  }
  EXPECT_EQ(host.Closedown(), 0);
}

// The add-on's warnings reach the host's log (category 11, the lookups), limited as before, and
// no longer standard error.
TEST(DravixUnderPlugin, WarningsGoToTheHostLogOnce) {
  DnsmasqServer zones({"local=/zen.test/", "host-record=44.43.42.41.zen.test,127.255.255.254",
                       "host-record=45.43.42.41.zen.test,127.255.255.254"});
  ASSERT_TRUE(zones.ok()) << zones.error();
  FakeClock::SetTicks(20000000);
  TestHost host;
  host.work_dir().Write("vorlyn.ini",
                        "[DNSBL]\nIPZone=zen.test\nResolver=" + zones.address() +
                            "\nProbeMinutes=0\n");  // no health probes: only the queries warn
  ASSERT_TRUE(host.Install("dravix.so"));
  ASSERT_TRUE(host.LoadPlugin());
  ASSERT_TRUE(host.Startup("Vorlyn", "1111111"));
  ::testing::internal::CaptureStderr();
  // Both addresses get the same refusal code, so without the limit the second session would add a
  // second warning.
  for (const char* ip : {"41.42.43.44", "41.42.43.45"}) {
    TestSession s(host);
    s.SetClientIp(ip);
    EXPECT_EQ(s.Fire(kEventConnect), 0) << ip;
    EXPECT_EQ(s.Fire(kEventSessionStart), 0) << ip;
    s.Fire(kEventClose);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("dravix:"), std::string::npos) << err;
  std::vector<vorlyn::testing::LogEntry> lookups;
  for (const vorlyn::testing::LogEntry& entry : host.log()) {
    if (entry.category == 11) lookups.push_back(entry);
  }
  // The whole list is compared, so the one entry must name the first client's query, and a line
  // for 45.43.42.41.zen.test would fail the test.
  const std::vector<vorlyn::testing::LogEntry> want = {
      {11, 10,
       "dravix: zen.test answered 127.255.255.254 for 44.43.42.41.zen.test (query refused: it "
       "does not answer queries through this resolver (public or open resolver)); counted as not "
       "listed"}};
  EXPECT_EQ(lookups, want);
  EXPECT_EQ(host.Closedown(), 0);
}

}  // namespace
}  // namespace vorlyn::dravix
