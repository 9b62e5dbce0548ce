/*
 * Feeds hand-written ini entries to ReadDnsLists and checks the lists it returns and the lines it
 * logs, which a lambda collects in a vector. The tests cover a mix of good sections, one bad
 * section at a time beside a good one, and more sections than kMaxLists allows.
 */
#include "addons/dravix/list_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlyn::dravix {
namespace {

support::IniList Ini(const std::vector<support::IniEntry>& entries) { return entries; }

TEST(ListConfig, SectionsBecomeLists) {
  std::vector<std::string> log;
  const std::vector<DnsList> lists =
      ReadDnsLists(Ini({{"List:main", "Zone", "Zen.Example."},
                        {"List:main", "Codes", "127.0.0.[2..11]"},
                        {"List:main", "Weight", "3"},
                        {"List:main", "Trigger", "x"},
                        {"DNSBL", "IPZone", "ip.example"},
                        {"list:domains", "Zone", "dbl.example"},
                        {"list:domains", "Query", "Sender"},
                        {"List:good", "Zone", "wl.example"},
                        {"List:good", "Weight", "-5"},
                        {"List:names", "Zone", "helo.example"},
                        {"List:names", "Query", "helo"}}),
                   [&](std::string_view line) { log.emplace_back(line); });
  // The [DNSBL] entry lacks the list prefix, so it is passed over without a log line.
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0].name, "main");
  // Given as "Zen.Example.": the capitals and the trailing dot are gone.
  EXPECT_EQ(lists[0].zone, "zen.example");
  EXPECT_EQ(lists[0].weight, 3);
  EXPECT_EQ(lists[0].trigger, 'X');
  // This section has no Query key, so the default stays.
  EXPECT_EQ(lists[0].query, ListQuery::kIp);
  EXPECT_TRUE(lists[0].codes.Matches(127u << 24 | 11));
  EXPECT_FALSE(lists[0].codes.Matches(127u << 24 | 12));
  EXPECT_EQ(lists[1].query, ListQuery::kSender);
  EXPECT_EQ(lists[1].weight, 1);
  EXPECT_EQ(lists[1].trigger, 0);
  EXPECT_EQ(lists[2].weight, -5);
  EXPECT_EQ(lists[3].query, ListQuery::kHelo);
}

TEST(ListConfig, BadSectionIsLeftOutWithSectionKeyAndReasonTheOthersWork) {
  struct Case {
    std::vector<support::IniEntry> bad;
    const char* want_in_log;
  } cases[] = {
      {{{"List:bad", "Zone", "not a zone"}},
       "[List:bad] Zone=\"not a zone\" is not a DNS zone name"},
      {{{"List:bad", "Zone", "z.example"}, {"List:bad", "Codes", "127.0.0.[9..2]"}},
       "[List:bad] Codes=\"127.0.0.[9..2]\" cannot be read: a range"},
      {{{"List:bad", "Zone", "z.example"}, {"List:bad", "Weight", "101"}},
       "[List:bad] Weight=\"101\" is not a whole number from -100 to 100"},
      {{{"List:bad", "Zone", "z.example"}, {"List:bad", "Weight", "-101"}}, "Weight=\"-101\""},
      {{{"List:bad", "Zone", "z.example"}, {"List:bad", "Weigth", "2"}},
       "[List:bad] Weigth=\"2\" is not a key of a list section"},
      {{{"List:bad", "Zone", "z.example"}, {"List:bad", "Query", "mx"}},
       "Query=\"mx\" is not ip, sender or helo"},
      {{{"List:bad", "Zone", "z.example"}, {"List:bad", "Trigger", "W"}},
       "Trigger=\"W\" is not S, X, P or N"},
      {{{"List:bad", "Weight", "2"}}, "[List:bad] Zone is missing"},
      {{{"List:b a d", "Zone", "z.example"}}, "the list name is not"},
  };
  for (const Case& c : cases) {
    std::vector<support::IniEntry> entries = c.bad;
    // Placed after the bad section, so it is reached only when ReadDnsLists goes on past a
    // rejection.
    entries.push_back({"List:fine", "Zone", "fine.example"});
    std::vector<std::string> log;
    const std::vector<DnsList> lists =
        ReadDnsLists(Ini(entries), [&](std::string_view line) { log.emplace_back(line); });
    ASSERT_EQ(lists.size(), 1u) << c.want_in_log;
    EXPECT_EQ(lists[0].name, "fine");
    // A bad section with two entries must still give one line, not one per entry.
    ASSERT_EQ(log.size(), 1u) << c.want_in_log;
    // A substring search, because the line starts with the file name and some cases give only a
    // part of the rest.
    EXPECT_NE(log[0].find(c.want_in_log), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("list not used"), std::string::npos) << log[0];
  }
}

// Sections l0 to l31 fill the 32 places; l32 and l33 are each left out with a line of their own,
// hence two.
TEST(ListConfig, AtMostThirtyTwoLists) {
  std::vector<support::IniEntry> entries;
  for (int i = 0; i < 34; ++i) {
    entries.push_back({"List:l" + std::to_string(i), "Zone", "z" + std::to_string(i) + ".example"});
  }
  std::vector<std::string> log;
  EXPECT_EQ(ReadDnsLists(entries, [&](std::string_view line) { log.emplace_back(line); }).size(),
            kMaxLists);
  EXPECT_EQ(log.size(), 2u);
}

}  // namespace
}  // namespace vorlyn::dravix
