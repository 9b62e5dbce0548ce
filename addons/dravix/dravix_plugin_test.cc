// The real dravix.so under the plug-in: vorlyn.so asks it about each session's client address
// at session start, and an SBL-listed client is refused at its greeting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addons/dravix/testing/dnsmasq_server.h"
#include "host/host_interface.h"
#include "tests/testhost/test_host.h"
#include "tests/testhost/test_session.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::dravix {
namespace {

using testing::DnsmasqServer;
using vorlyn::testing::FakeClock;
using vorlyn::testing::TestHost;
using vorlyn::testing::TestSession;

constexpr int32_t kSblHits = 510;
constexpr int32_t kXblHits = 520;

TEST(DravixUnderPlugin, ListedClientGetsTheTriggerAndIsRefusedAtItsGreeting) {
  DnsmasqServer zones({"local=/zen.test/", "host-record=14.13.12.11.zen.test,127.0.0.2",
                       "host-record=24.23.22.21.zen.test,127.0.0.4"});
  ASSERT_TRUE(zones.ok()) << zones.error();
  FakeClock::SetTicks(20000000);
  TestHost host;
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
  };
  for (const Case& c : cases) {
    TestSession s(host);
    s.SetClientIp(c.client_ip);
    EXPECT_EQ(s.Fire(kEventConnect), 0) << c.name;
    EXPECT_EQ(s.Fire(kEventSessionStart), 0) << c.name;
    EXPECT_EQ(s.Fire(kEventHelo, "EHLO mail.client.example\r\n"), c.want_verdict) << c.name;
    EXPECT_EQ(s.reply(), c.want_reply) << c.name;
    EXPECT_EQ(s.notes(), c.want_notes) << c.name;
    s.Fire(kEventClose);
  }
  EXPECT_EQ(host.StatValue(kSblHits), 1);
  EXPECT_EQ(host.StatValue(kXblHits), 1);
  EXPECT_EQ(host.Closedown(), 0);
}

}  // namespace
}  // namespace vorlyn::dravix
