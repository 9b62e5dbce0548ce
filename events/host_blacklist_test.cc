#include "events/host_blacklist.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "lists/cleanup.h"
#include "lists/host_texts.h"
#include "lists/ipv6_listings.h"
#include "stats/statistics.h"
#include "settings/settings.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::events {
namespace {

using testing::FakeClock;
using testing::TestHost;

class HostBlacklistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    FakeClock::SetTicks(10000000);
    ASSERT_TRUE(host_.Install("quorrel.so"));
    host::ReleaseAddons();
    host::DetectAddons();
    ASSERT_NE(host::Quorrel(), nullptr);
    ResetLists();
  }
  void TearDown() override {
    host::ReleaseAddons();
    lists::ResetHostTexts();
    lists::ResetIpv6Listings();
  }
  static void ResetLists() {
    host::Quorrel()->RebuildBlacklist(1);
    lists::ResetHostTexts();
    lists::ResetIpv6Listings();
  }
  TestHost host_;
};

TEST_F(HostBlacklistTest, KeyOfAnAddressText) {
  struct Case {
    const char* ip;
    bool exact;
    uint32_t key;  // when exact
  };
  const Case cases[] = {
      {"198.51.100.19", true, 0xC6336413},
      {"1.0.0.0", true, 0x01000000},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"127.0.0.10", true, 0x7F00000A},
      // Not a plain dotted IPv4 address: hashed into 0.0.0.0/8.
      {"0.1.2.3", false, 0},
      {"127.0.0.010", false, 0},
      {"127.0.0.256", false, 0},
      {"127.0.0", false, 0},
      {"127.0.0.1.", false, 0},
      {" 127.0.0.1", false, 0},
      {"127.0.0.1\r\n", false, 0},
      {"::1", false, 0},
      {"2001:db8::19", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    const HostKey key = HostKeyOf(c.ip);
    EXPECT_EQ(key.exact, c.exact) << c.ip;
    if (c.exact) {
      EXPECT_EQ(key.key, c.key) << c.ip;
    } else {
      EXPECT_LT(key.key, 0x01000000u) << c.ip;
    }
  }
}

// Addresses that shared the old text hash, and texts that are not IPv4 addresses: listing
// one leaves the others alone.
TEST_F(HostBlacklistTest, ListingOneAddressLeavesItsFormerCollisionsAlone) {
  const std::vector<std::vector<std::string>> groups = {
      {"198.51.100.19", "198.51.100.25", "198.51.100.31"},
      {"127.0.0.10", "127.0.0.38"},
      {"2001:db8:0:1::1", "2001:db8:0:2::1", "0.0.0.7", "127.0.0.010"},
  };
  for (const auto& group : groups) {
    for (const std::string& listed : group) {
      ResetLists();
      BlacklistHost(listed, 0);
      for (const std::string& other : group) {
        EXPECT_EQ(IsBlacklisted(other), other == listed) << listed << " listed, " << other;
      }
    }
  }
}

// A hashed key answers only for the text that was listed, even when another text's key is
// the same: the key space is shared, the text decides.
TEST_F(HostBlacklistTest, HashedKeyIsConfirmedByItsText) {
  const HostKey key = HostKeyOf("0.0.0.7");
  host::Quorrel()->AddToBlacklist(key.key, 0);  // the key listed without the text
  EXPECT_FALSE(IsBlacklisted("0.0.0.7"));
  BlacklistHost("0.0.0.7", 0);
  EXPECT_TRUE(IsBlacklisted("0.0.0.7"));
  // After the tracker's entry expired and was swept, the text is forgotten too.
  FakeClock::Advance(10800001);
  lists::RefreshBlacklist();
  EXPECT_EQ(lists::HostTextCount(), 0u);
  EXPECT_FALSE(IsBlacklisted("0.0.0.7"));
  BlacklistHost("0.0.0.7", 0);
  lists::ResetBlacklist();
  EXPECT_EQ(lists::HostTextCount(), 0u);
  EXPECT_FALSE(IsBlacklisted("0.0.0.7"));
}

// An IPv6 network is listed beside the tracker, never in it, and leaves as its entries do:
// at the first sweep after its time to live, or at the reset.
TEST_F(HostBlacklistTest, IPv6ListingsLiveAsTheTrackersEntries) {
  BlacklistHost("2001:db8::1", 1800000);
  EXPECT_TRUE(IsBlacklisted("2001:db8::1"));
  EXPECT_EQ(host::Quorrel()->BlacklistCount(), 0);
  EXPECT_EQ(lists::HostTextCount(), 0u);
  FakeClock::Advance(1800000);
  lists::RefreshBlacklist();
  EXPECT_TRUE(IsBlacklisted("2001:db8::1")) << "exactly its time to live old";
  FakeClock::Advance(7200000);
  EXPECT_TRUE(IsBlacklisted("2001:db8::1")) << "expired, but no sweep yet";
  lists::RefreshBlacklist();
  EXPECT_FALSE(IsBlacklisted("2001:db8::1"));
  EXPECT_EQ(host_.LogTexts().back(), "Blacklist refreshed, 1 items removed, 0 remaining.");
  BlacklistHost("2001:db8::1", 0);  // the default: three hours
  FakeClock::Advance(10800000);
  lists::RefreshBlacklist();
  EXPECT_TRUE(IsBlacklisted("2001:db8::1"));
  lists::ResetBlacklist();
  EXPECT_FALSE(IsBlacklisted("2001:db8::1"));
}

// One listing covers the client's whole network, however the address is written; an
// IPv4-mapped address is the IPv4 client.
TEST_F(HostBlacklistTest, AnIPv6ClientIsListedByItsNetwork) {
  struct Case {
    const char* ini;
    const char* ip;
    bool want;
  };
  const Case cases[] = {
      {"", "2001:db8:1:2::10", true},
      {"", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"", "2001:DB8:1:2:0:0:0:99", true},
      {"", "2001:db8:1:3::10", false},
      {"", "2001:db8:1::2:0:0:10", false},
      {"[Blacklist]\nIPv6_Prefix = 56\n", "2001:db8:1:ff::1", true},
      {"[Blacklist]\nIPv6_Prefix = 56\n", "2001:db8:1:100::1", false},
      {"[Blacklist]\nIPv6_Prefix = 128\n", "2001:db8:1:2:0::10", true},
      {"[Blacklist]\nIPv6_Prefix = 128\n", "2001:db8:1:2::11", false},
  };
  for (const Case& c : cases) {
    host_.work_dir().Write("vorlyn.ini", c.ini);
    settings::ResetSettings();
    settings::LoadOwnSettings();
    ResetLists();
    BlacklistHost("2001:db8:1:2::10", 0);
    EXPECT_EQ(IsBlacklisted(c.ip), c.want) << c.ini << c.ip;
  }
  settings::ResetSettings();

  BlacklistHost("::ffff:198.51.100.19", 0);
  EXPECT_TRUE(IsBlacklisted("198.51.100.19"));
  EXPECT_TRUE(host::Quorrel()->BLCheck(0xC6336413) != 0);
}

TEST_F(HostBlacklistTest, KeptTextsAreBounded) {
  for (int i = 0; i < 70000; ++i) BlacklistHost("0.0." + std::to_string(i) + ".1", 0);
  EXPECT_EQ(lists::HostTextCount(), 65536u);
  EXPECT_TRUE(IsBlacklisted("0.0.69999.1"));
}

// The fault the IPv6 table mends: only 65,536 texts were kept, so that past as many IPv6
// listings the first listed /64 was admitted again.
TEST_F(HostBlacklistTest, FirstIPv6ListingHoldsPastSixtyFiveThousandOthers) {
  BlacklistHost("2001:db8:ffff:1::1", 0);
  // Each address in a /64 of its own.
  for (int i = 0; i < 70000; ++i) {
    BlacklistHost("2001:db8:" + std::to_string(i / 10000) + ':' + std::to_string(i % 10000) + "::1",
                  0);
  }
  EXPECT_TRUE(IsBlacklisted("2001:db8:ffff:1::99"));
  EXPECT_TRUE(IsBlacklisted("2001:db8:6:9999::1"));
  EXPECT_EQ(lists::Ipv6ListingCount(), 70001u);
}

}  // namespace
}  // namespace vorlyn::events

namespace vorlyn::events {
namespace {

// The blacklist's counters: the peak sees every size the list reaches, the current count
// follows the hourly sweep and "Reset blacklist", the total of listings only grows.
TEST_F(HostBlacklistTest, BlacklistCountersFollowTheList) {
  host::SetStatisticsMode(1);
  stats::ResetStatistics();
  stats::RegisterStatistics();
  struct Step {
    const char* name;
    std::function<void()> action;
    int32_t want_now;
    int32_t want_peak;
  } steps[] = {
      {"three listed", [] {
         for (const char* ip : {"192.0.2.1", "192.0.2.2", "2001:db8::1"}) BlacklistHost(ip, 0);
       }, 3, 3},
      {"listed again: same entry", [] { BlacklistHost("192.0.2.1", 0); }, 3, 3},
      {"reset", [] { lists::ResetBlacklist(); }, 0, 3},
      {"one after the reset", [] { BlacklistHost("198.51.100.7", 60000); }, 1, 3},
      {"expired and swept", [] {
         FakeClock::Advance(120000);
         lists::RefreshBlacklist();
       }, 0, 3},
  };
  for (const Step& s : steps) {
    s.action();
    EXPECT_EQ(host_.StatValue(stats::kBlacklistedVorlynNow), s.want_now) << s.name;
    EXPECT_EQ(host_.StatValue(stats::kBlacklistedPeak), s.want_peak) << s.name;
  }
}

}  // namespace
}  // namespace vorlyn::events
