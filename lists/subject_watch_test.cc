/*
 * Drives the subject watch through its public calls, with a test host that records log lines and
 * statistics and a fake clock that moves only when a test moves it. The list and the subject
 * filter are state shared by the whole process, so the fixture empties both around each test, and
 * tests that run a table of cases and reuse a subject empty the list again per case. Most tests
 * feed sightings one at a time and compare the returned outcome. The last one runs several threads
 * and checks totals, since the order of outcomes is then unknown.
 */
#include "lists/subject_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "lists/subject_filter.h"
#include "settings/settings.h"
#include "support/text.h"
#include "support/utils.h"
#include "stats/statistics.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::lists {
namespace {

using testing::FakeClock;
using testing::LogEntry;
using testing::TestHost;

// Far above one window, so that a time stamp reckoned back by an age of up to 45 minutes cannot
// fall below zero.
constexpr uint64_t kStart = 50000000;
// 45 minutes in milliseconds: 45 * 60 * 1000.
constexpr uint64_t kWindow = 2700000;

std::string Client(int i) {
  return "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
}

// Gives failure messages a word, as the enumeration has no text form of its own.
const char* Name(SubjectSighting s) {
  switch (s) {
    case SubjectSighting::kIgnored:
      return "ignored";
    case SubjectSighting::kNew:
      return "new";
    case SubjectSighting::kCounted:
      return "counted";
    case SubjectSighting::kSpam:
      return "spam";
  }
  return "?";
}

// The host interface is put in place for each test, and its recorder, host_, is new with each
// fixture object. Settings are reset in TearDown because some tests load a vorlyn.ini, whose
// limits would otherwise carry over into the next test.
class SubjectWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    ResetSubjectFilter();
    ResetSubjectWatch();
    FakeClock::SetTicks(kStart);
  }
  void TearDown() override {
    ResetSubjectWatch();
    ResetSubjectFilter();
    settings::ResetSettings();
  }
  // Counts updates since the fixture was made, not since the last case. A test that runs several
  // cases has to compare with a number taken beforehand.
  int SubjectStatUpdates() const {
    const auto updates = host_.stats_updates();
    return static_cast<int>(std::count_if(updates.begin(), updates.end(), [](const auto& u) {
      return u.id == stats::kSubjectFilterAdded && u.value == 1;
    }));
  }
  TestHost host_;
};

TEST_F(SubjectWatchTest, NormaliseSubject) {
  struct Case {
    const char* name;
    const char* line;
    const char* want;
  };
  // The trim works from the end and stops at the first character outside its set: "50% off - now
  // 2" loses "2" and the blank, then stops at "w", so the inner "-" stays. A line feed stops it at
  // once, which is why "Offer 1\r\n" keeps its digit. "2024" is cut down to "2", as the first
  // character is never removed.
  const Case cases[] = {
      {"trailing digits", "Subject: Offer 12345", "Offer"},
      {"trailing bracketed number", "Subject: Offer [77]", "Offer"},
      {"every trailing kind", "Subject: Offer ,-/[0]9 ", "Offer"},
      {"inner noise kept", "Subject: 50% off - now 2", "50% off - now"},
      {"other trailing punctuation kept", "Subject: Offer!!", "Offer!!"},
      {"no blank after the colon", "Subject:Offer", "Offer"},
      {"header name in any case", "SUBJECT: Offer", "Offer"},
      {"only one blank removed", "Subject:  Offer", " Offer"},
      {"first character kept", "Subject: 2024", "2"},
      {"first character kept, a blank", "Subject:   ", " "},
      {"single character", "Subject: x", "x"},
      {"ninth character not a blank", "Subject:x", "x"},
      {"line end is not removed", "Subject: Offer 1\r\n", "Offer 1\r\n"},
      {"name and blank only", "Subject: ", ""},
      {"name only", "Subject:", ""},
      {"shorter than the name", "Subj", ""},
      {"empty line", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormaliseSubject(c.line), c.want) << c.name;
  }
}

// The count held before a sighting is what the limit is compared with. The fourth sighting from
// other clients finds 3, over their limit of 2; by the same reckoning, spam at the seventh means a
// limit of 5 for replies, and at the twelfth a limit of 10 for the first client.
TEST_F(SubjectWatchTest, SpamAtTheLimitSighting) {
  struct Case {
    const char* name;
    const char* subject;
    bool same_client;  // every sighting from the client that sent the subject first
    int want_spam_at;  // the sighting judged spam
  };
  const Case cases[] = {
      {"other clients", "Cheap pills", false, 4},
      {"other clients, reply", "Re: Cheap pills", false, 7},
      {"reply marker anywhere", "Cheap pills (Re: yours)", false, 7},
      {"reply marker case-sensitive", "RE: Cheap pills", false, 4},
      {"same client", "Cheap pills", true, 12},
      {"same client, reply", "Re: Cheap pills", true, 12},
  };
  for (const Case& c : cases) {
    ResetSubjectWatch();
    ResetSubjectFilter();
    // The resets above do not touch the host's record of updates, so the case is measured as a
    // difference.
    const int stat_before = SubjectStatUpdates();
    for (int i = 1; i <= c.want_spam_at; ++i) {
      const SubjectSighting want = i == 1               ? SubjectSighting::kNew
                                   : i < c.want_spam_at ? SubjectSighting::kCounted
                                                        : SubjectSighting::kSpam;
      // Numbers start at 1 here, so with other clients Client(1) is the first client and no later
      // sighting comes from it again.
      const SubjectSighting got = SubjectWatchCheck(c.subject, Client(c.same_client ? 0 : i));
      EXPECT_EQ(got, want) << c.name << ": sighting " << i << " got " << Name(got) << " want "
                           << Name(want);
    }
    EXPECT_EQ(SubjectFilterEntries(), std::vector<std::string>{c.subject}) << c.name;
    EXPECT_EQ(SubjectStatUpdates(), stat_before + 1) << c.name;
    // The entry was freed: the next sighting starts a new count.
    EXPECT_EQ(SubjectWatchCheck(c.subject, Client(0)), SubjectSighting::kNew) << c.name;
  }
}

// One count is kept for the subject, but the sender of the current sighting decides which limit it
// meets. A count of 3 passes for the first client and would already be spam from anyone else.
TEST_F(SubjectWatchTest, FirstClientLimitAppliesToItsOwnSightingsOnly) {
  const std::string first = Client(0);
  EXPECT_EQ(SubjectWatchCheck("Offer", first), SubjectSighting::kNew);          // 1
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(1)), SubjectSighting::kCounted);  // 2
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(2)), SubjectSighting::kCounted);  // 3
  EXPECT_EQ(SubjectWatchCheck("Offer", first), SubjectSighting::kCounted);      // 3 <= 10
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(3)), SubjectSighting::kSpam);     // 4 > 2
}

// Learn_Networks: the count decides as before, but a subject is learned only once it came
// from that many client networks (IPv4 /24, IPv6 /64); short of them it goes on counting.
TEST_F(SubjectWatchTest, LearnNetworksHoldsBackSubjectsFromTooFewNetworks) {
  struct Case {
    const char* name;
    int networks;
    std::vector<std::string> clients;  // one sighting each, in order
    int want_spam_at;                  // the sighting judged spam; 0: none
  };
  // Twelve is where the first client's own limit is passed, so only the number of networks can
  // hold the judgement back.
  const std::vector<std::string> twelve_from_one(12, "192.0.2.1");
  // Both lists are taken by value, so appending leaves twelve_from_one as it is for the other
  // cases.
  auto then = [](std::vector<std::string> first, std::vector<std::string> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  // Both conditions have to hold at the same sighting. With three networks wanted, the third
  // network arrives at sighting 3, when only 2 are counted; sighting 4 finds 3, over the limit of
  // 2, and is spam. In the case of thirteen, the count has long been high enough and the new
  // network tips it.
  const Case cases[] = {
      {"one network: the count alone, as always", 1, twelve_from_one, 12},
      {"two networks: twelve from one client are not enough", 2, twelve_from_one, 0},
      {"two networks: a second network then suffices", 2, then(twelve_from_one, {"192.0.3.1"}),
       13},
      {"two networks: other clients of the same /24 do not count",
       2, {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.200"}, 0},
      {"two networks: one from one address and three from another", 2,
       {"192.0.2.1", "198.51.100.1", "198.51.100.1", "198.51.100.1"}, 4},
      {"three networks: the fourth sighting from the third network", 3,
       {"192.0.2.1", "192.0.3.1", "192.0.4.1", "192.0.4.2"}, 4},
      {"three networks: two are not enough however often", 3,
       {"192.0.2.1", "192.0.3.1", "192.0.3.1", "192.0.2.1", "192.0.3.2", "192.0.2.9"}, 0},
      {"IPv6: addresses of one /64 are one network", 2,
       {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::3", "2001:db8:1:2::4"}, 0},
      {"IPv6: network keys and addresses of another /64", 2,
       {"2001:db8:1:2::/64", "2001:db8:1:2::/64", "2001:db8:1:2::/64", "2001:db8:1:3::7"}, 4},
      {"IPv4 and IPv6 are different networks", 2,
       {"192.0.2.1", "2001:db8::1", "2001:db8::1", "2001:db8::1"}, 4},
  };
  for (const Case& c : cases) {
    // Settings are read from the file only on loading, so each case writes its own number first
    // and then loads it, before any sighting is counted.
    host_.work_dir().Write("vorlyn.ini",
                           "[Subjects]\r\nLearn_Networks=" + std::to_string(c.networks) + "\r\n");
    settings::LoadOwnSettings();
    ResetSubjectWatch();
    ResetSubjectFilter();
    int spam_at = 0;
    for (size_t i = 0; i < c.clients.size(); ++i) {
      const SubjectSighting got = SubjectWatchCheck("Cheap pills", c.clients[i]);
      // Keeps the first spam outcome only, numbered from 1 like want_spam_at, so that 0 can mean
      // that none came.
      if (got == SubjectSighting::kSpam && spam_at == 0) spam_at = static_cast<int>(i) + 1;
      if (i == 0) {
        EXPECT_EQ(got, SubjectSighting::kNew) << c.name;
      }
    }
    EXPECT_EQ(spam_at, c.want_spam_at) << c.name;
    EXPECT_EQ(SubjectFilterEntries().size(), c.want_spam_at != 0 ? 1u : 0u) << c.name;
  }
}

// Twelve sightings from one network are over the count but short of the two networks asked for.
// The shared sighting supplies the second network without judging the subject itself; the next
// local sighting, though from the old network, then finds both conditions met.
TEST_F(SubjectWatchTest, SharedSightingsAddTheirNetwork) {
  host_.work_dir().Write("vorlyn.ini", "[Subjects]\r\nLearn_Networks=2\r\n");
  settings::LoadOwnSettings();
  for (int i = 0; i < 12; ++i) {
    EXPECT_NE(SubjectWatchCheck("Offer", "192.0.2.1"), SubjectSighting::kSpam);
  }
  ApplySharedSighting("Offer", "198.51.100.7", 0, 0);
  EXPECT_EQ(SubjectWatchCheck("Offer", "192.0.2.1"), SubjectSighting::kSpam);
}

// Subjects are compared with case, so "offer" starts an entry of its own. The empty subject is
// sent twice to show that the first time left nothing behind that the second could count on.
TEST_F(SubjectWatchTest, SubjectsAreCountedApart) {
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(1)), SubjectSighting::kNew);
  EXPECT_EQ(SubjectWatchCheck("Other", Client(1)), SubjectSighting::kNew);
  EXPECT_EQ(SubjectWatchCheck("offer", Client(1)), SubjectSighting::kNew);
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(2)), SubjectSighting::kCounted);
  EXPECT_EQ(SubjectWatchCheck("", Client(2)), SubjectSighting::kIgnored);
  EXPECT_EQ(SubjectWatchCheck("", Client(2)), SubjectSighting::kIgnored);
}

TEST_F(SubjectWatchTest, WindowCountsFromTheEntrysMaking) {
  struct Case {
    const char* name;
    std::vector<uint64_t> later;  // ms after the first sighting, one per further sighting
    SubjectSighting want_last;
  };
  // The end of the window is inclusive: an entry aged exactly 2,700,000 ms still counts, and one
  // millisecond more makes the subject new. Sightings in between do not move the start.
  const Case cases[] = {
      {"exactly 45 minutes", {kWindow}, SubjectSighting::kCounted},
      {"45 minutes and 1 ms", {kWindow + 1}, SubjectSighting::kNew},
      {"later sightings do not extend it", {1000000, 2000000, kWindow + 1}, SubjectSighting::kNew},
      {"count restarts after expiry", {kWindow + 1, kWindow + 2}, SubjectSighting::kCounted},
  };
  for (const Case& c : cases) {
    ResetSubjectWatch();
    // The case before has moved the clock forward, so it is set back, after the list was emptied
    // of entries with later stamps.
    FakeClock::SetTicks(kStart);
    ASSERT_EQ(SubjectWatchCheck("Offer", Client(0)), SubjectSighting::kNew) << c.name;
    SubjectSighting got = SubjectSighting::kIgnored;
    for (size_t i = 0; i < c.later.size(); ++i) {
      // Offsets are from the first sighting, not from the one before, so the clock is set rather
      // than advanced.
      FakeClock::SetTicks(kStart + c.later[i]);
      got = SubjectWatchCheck("Offer", Client(static_cast<int>(i) + 1));
    }
    EXPECT_EQ(got, c.want_last) << c.name << ": got " << Name(got) << " want " << Name(c.want_last);
  }
}

TEST_F(SubjectWatchTest, ExpiredEntryNeedsFourNewSightings) {
  // Three sightings, then the window ends: the old count is gone.
  for (int i = 0; i < 3; ++i) SubjectWatchCheck("Offer", Client(i));
  // Had the three old sightings survived, the next one would find 3, over the limit of 2, and be
  // spam at once.
  FakeClock::Advance(kWindow + 1);
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(3)), SubjectSighting::kNew);
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(4)), SubjectSighting::kCounted);
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(5)), SubjectSighting::kCounted);
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(6)), SubjectSighting::kSpam);
}

// A count of 0 stands for one sighting now, so the two shared calls leave a count of 2. The first
// local check finds 2, which is not over the limit, and the second finds 3.
TEST_F(SubjectWatchTest, SharedSightingsCountButAreJudgedLocally) {
  // Two sightings at other hosts and one here: the next one here is the fourth.
  ApplySharedSighting("Offer", Client(1), 0, 0);
  ApplySharedSighting("Offer", Client(2), 0, 0);
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(3)), SubjectSighting::kCounted);
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(4)), SubjectSighting::kSpam);
  EXPECT_TRUE(SubjectFilterMatch("Offer"));
}

TEST_F(SubjectWatchTest, LoadedSightingKeepsItsAgeAndTheLargerCount) {
  // The clock stands one window after kStart, so an age of kWindow - 1000 gives an entry stamped
  // kStart + 1000 with 1000 ms left to live.
  FakeClock::SetTicks(kStart + kWindow);
  ApplySharedSighting("Offer", Client(1), kWindow - 1000, 3);  // made 1000 ms after kStart
  ApplySharedSighting("Offer", Client(1), kWindow - 1000, 2);  // loaded again: stays 3
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(2)), SubjectSighting::kSpam);
  // Its window counts from the other host's first sighting: 1001 ms later it is gone.
  ApplySharedSighting("Sale", Client(1), kWindow - 1000, 3);
  // The entry's age becomes kWindow - 1000 + 1001, one millisecond past the window.
  FakeClock::Advance(1001);
  EXPECT_EQ(SubjectWatchCheck("Sale", Client(2)), SubjectSighting::kNew);
  // Older than the window, or out of bounds: not taken.
  ApplySharedSighting("Old", Client(1), kWindow + 1, 3);
  ApplySharedSighting(std::string(kMaxWatchedSubject + 1, 'x'), Client(1), 0, 3);
  EXPECT_EQ(SubjectWatchCheck("Old", Client(2)), SubjectSighting::kNew);
}

TEST_F(SubjectWatchTest, LoadedSightingsKeepTheListInAgeOrder) {
  // Loaded in any order, entries still expire from the old end as their windows close.
  FakeClock::SetTicks(kStart + kWindow);
  for (int i = 0; i < 20; ++i) {
    // As 7 and 20 have no common factor, each age from 0 to 19 seconds comes up exactly once, in
    // mixed order: 0, 7, 14, 1, 8 and so on.
    const uint64_t age = static_cast<uint64_t>((i * 7) % 20) * 1000;
    ApplySharedSighting("S" + std::to_string(i), Client(1), age, 1);
  }
  // An entry loaded with age a is now a + kWindow - 9500 old, so it has expired when a is more
  // than 9500. The odd half second keeps every entry clear of the exact boundary.
  FakeClock::Advance(kWindow - 9500);  // the ten oldest (ages 10 s to 19 s) have expired
  SubjectWatchCompact();
  EXPECT_EQ(SubjectWatchSize(), 10u);
}

TEST_F(SubjectWatchTest, CompactionAfterTenFreeEntries) {
  struct Case {
    const char* name;
    int expired;  // entries older than the window, met before the new subject's place
    int live;     // entries made after them, still in the window
    std::vector<LogEntry> want_log;
  };
  // The number remaining includes the subject being checked: two live entries and "Fresh" make 3,
  // and "Fresh" alone makes 1. Nine removals stay below the ten from which a check logs.
  const Case cases[] = {
      {"nine free entries", 9, 2, {}},
      {"ten free entries",
       10,
       2,
       {{10, 20, "Subject watch lines refreshed, 10 removed, 3 remaining."}}},
      {"all free", 12, 0, {{10, 20, "Subject watch lines refreshed, 12 removed, 1 remaining."}}},
  };
  for (const Case& c : cases) {
    ResetSubjectWatch();
    FakeClock::SetTicks(kStart);
    for (int i = 0; i < c.expired; ++i) SubjectWatchCheck("Old " + std::to_string(i), Client(1));
    // The old entries are now exactly one window old and still count, so making the live ones
    // removes none of them. The single millisecond added afterwards expires the whole old group at
    // once, while the live ones are 1 ms old.
    FakeClock::Advance(kWindow);
    for (int i = 0; i < c.live; ++i) SubjectWatchCheck("Live " + std::to_string(i), Client(1));
    FakeClock::Advance(1);
    // The host's log runs on across the cases, so only what follows this position belongs to the
    // check below.
    const size_t before = host_.log().size();
    EXPECT_EQ(SubjectWatchCheck("Fresh", Client(1)), SubjectSighting::kNew) << c.name;
    const std::vector<LogEntry> log = host_.log();
    EXPECT_EQ(std::vector<LogEntry>(log.begin() + static_cast<long>(before), log.end()), c.want_log)
        << c.name;
    // The live entries kept their counts through the compaction.
    for (int i = 0; i < c.live; ++i) {
      // An entry lost in the removal would make its subject new here instead of counted.
      EXPECT_EQ(SubjectWatchCheck("Live " + std::to_string(i), Client(2)),
                SubjectSighting::kCounted)
          << c.name;
    }
  }
}

// Unlike a check, which stays silent below ten removals, a requested compaction logs its line even
// when nothing went.
TEST_F(SubjectWatchTest, CompactWithNothingFree) {
  SubjectWatchCheck("Offer", Client(1));
  SubjectWatchCompact();
  EXPECT_EQ(host_.LogTexts().back(), "Subject watch lines refreshed, 0 removed, 1 remaining.");
  EXPECT_EQ(SubjectWatchCheck("Offer", Client(2)), SubjectSighting::kCounted);
}

// Distinct subjects are distinct entries, also when they share the old 32-bit hash of the
// text: 2,000 subjects sent once each from one client teach the filter nothing.
TEST_F(SubjectWatchTest, DistinctSubjectsFromOneClientLearnNothing) {
  std::vector<std::string> subjects;
  for (int i = 0; i < 2000; ++i) subjects.push_back("Offer " + std::to_string(i) + " now");
  // The set holds many texts that the old hash lumps together.
  std::vector<uint32_t> hashes;
  // The hash takes UTF-16 text, hence the widening.
  for (const std::string& subject : subjects) {
    hashes.push_back(support::StrHash(support::Widen(subject)));
  }
  std::sort(hashes.begin(), hashes.end());
  // A condition for the test to mean anything: with 2,000 subjects on fewer than 1,000 hash
  // values, a list that told entries apart by this hash would count many of them together. The
  // sort above is needed because unique only drops neighbours that are equal.
  ASSERT_LT(std::unique(hashes.begin(), hashes.end()) - hashes.begin(), 1000);
  for (const std::string& subject : subjects) {
    EXPECT_EQ(SubjectWatchCheck(subject, Client(1)), SubjectSighting::kNew) << subject;
  }
  EXPECT_TRUE(SubjectFilterEntries().empty());
  // The clock stands still, so none expired, and the limit in force has to leave room for all
  // 2,000.
  EXPECT_EQ(SubjectWatchSize(), 2000u);
}

// The first client is known by its address text: addresses that shared the old hash are
// other clients, so the subject reaches the other-clients limit.
TEST_F(SubjectWatchTest, FirstClientIsComparedByAddress) {
  // Makes sure that the three addresses really collide. If clients were matched by hash, every
  // sighting below would seem to come from the first client, and the fourth would be counted under
  // the limit of 10 rather than judged spam.
  ASSERT_EQ(support::StrHash(u"198.51.100.19"), support::StrHash(u"198.51.100.25"));
  ASSERT_EQ(support::StrHash(u"198.51.100.19"), support::StrHash(u"198.51.100.31"));
  EXPECT_EQ(SubjectWatchCheck("Offer", "198.51.100.19"), SubjectSighting::kNew);
  EXPECT_EQ(SubjectWatchCheck("Offer", "198.51.100.25"), SubjectSighting::kCounted);
  EXPECT_EQ(SubjectWatchCheck("Offer", "198.51.100.31"), SubjectSighting::kCounted);
  EXPECT_EQ(SubjectWatchCheck("Offer", "198.51.100.25"), SubjectSighting::kSpam);
}

TEST_F(SubjectWatchTest, LimitDropsTheOldestAndLogsOncePerFilling) {
  host_.work_dir().Write("vorlyn.ini", "[Subjects]\r\nWatch_Entries=3\r\n");
  settings::LoadOwnSettings();
  const std::string full =
      "Vorlyn: Subject watch list reached the limit of 3 entries, the oldest are dropped";
  // The list is full after "Three"; "Four" pushes out "One" and "Five" pushes out "Two".
  for (const char* subject : {"One", "Two", "Three", "Four", "Five"}) {
    SubjectWatchCheck(subject, Client(1));
  }
  EXPECT_EQ(SubjectWatchSize(), 3u);
  EXPECT_EQ(SubjectWatchCheck("Five", Client(2)), SubjectSighting::kCounted);
  EXPECT_EQ(SubjectWatchCheck("Three", Client(2)), SubjectSighting::kCounted);
  // "One" went first: it is new again.
  EXPECT_EQ(SubjectWatchCheck("One", Client(2)), SubjectSighting::kNew);
  std::vector<std::string> texts = host_.LogTexts();
  // Several entries were dropped by now, yet the line was logged for the first drop only.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), full), 1);
  // Emptied by expiry, then filled again: logged again.
  FakeClock::Advance(kWindow + 1);
  SubjectWatchCompact();
  // Three subjects fill the emptied list and "Nine" is the one that overflows it, which brings the
  // second line.
  for (const char* subject : {"Six", "Seven", "Eight", "Nine"}) {
    SubjectWatchCheck(subject, Client(1));
  }
  texts = host_.LogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), full), 2);
}

// The bound is inclusive: 200 characters are watched, and 201 are ignored and take up no entry.
TEST_F(SubjectWatchTest, OverlongSubjectsAreNotWatched) {
  const std::string longest(kMaxWatchedSubject, 'x');
  EXPECT_EQ(SubjectWatchCheck(longest, Client(1)), SubjectSighting::kNew);
  EXPECT_EQ(SubjectWatchCheck(longest + "x", Client(1)), SubjectSighting::kIgnored);
  EXPECT_EQ(SubjectWatchSize(), 1u);
}

// Several SMTP threads count the same subject from ever new clients while the dialog keeps
// replacing the filter. With the limit of 2, every run of four sightings is new, counted,
// counted, spam; a lost or doubled count breaks that ratio.
TEST_F(SubjectWatchTest, ConcurrentChecksLoseNoCount) {
  constexpr int kThreads = 4;
  constexpr int kChecksPerThread = 200;
  std::atomic<bool> stop{false};
  // One counter per outcome, indexed by the enumerator's value; they are atomic because all
  // checking threads add to them.
  std::array<std::atomic<int>, 4> outcomes{};
  std::thread dialog([&] {
    while (!stop.load()) {
      // The empty text must not turn up as an entry: the check of the filter at the end accepts
      // only the two named ones.
      ReplaceSubjectFilter({"Dialog entry", ""});
      (void)SubjectFilterEntries();
    }
  });
  std::vector<std::thread> smtp;
  for (int t = 0; t < kThreads; ++t) {
    smtp.emplace_back([&, t] {
      for (int i = 0; i < kChecksPerThread; ++i) {
        (void)SubjectFilterMatch("Flood");
        // The numbers run from 1 to 800 without a repeat across threads, so no client ever meets
        // its own entry and the limit of 10 never applies.
        const SubjectSighting s = SubjectWatchCheck("Flood", Client(t * kChecksPerThread + i + 1));
        outcomes[static_cast<size_t>(s)].fetch_add(1);
      }
    });
  }
  // The checking threads are joined before the dialog thread is told to stop, so the filter goes
  // on being replaced for as long as they run.
  for (std::thread& th : smtp) th.join();
  stop.store(true);
  dialog.join();

  constexpr int kTotal = kThreads * kChecksPerThread;
  EXPECT_EQ(outcomes[static_cast<size_t>(SubjectSighting::kIgnored)].load(), 0);
  // Of 800 checks, 200 are new, 400 counted and 200 spam, whichever thread made them.
  EXPECT_EQ(outcomes[static_cast<size_t>(SubjectSighting::kNew)].load(), kTotal / 4);
  EXPECT_EQ(outcomes[static_cast<size_t>(SubjectSighting::kCounted)].load(), kTotal / 2);
  EXPECT_EQ(outcomes[static_cast<size_t>(SubjectSighting::kSpam)].load(), kTotal / 4);
  EXPECT_EQ(SubjectStatUpdates(), kTotal / 4);
  // Whether "Flood" is in the filter at the end depends on whether a replacement came after the
  // last spam, so its presence is not required.
  for (const std::string& entry : SubjectFilterEntries()) {
    EXPECT_TRUE(entry == "Dialog entry" || entry == "Flood") << entry;
  }
  // The next sighting starts a new run: the last run ended in spam and freed its entry.
  EXPECT_EQ(SubjectWatchCheck("Flood", Client(0)), SubjectSighting::kNew);
}

}  // namespace
}  // namespace vorlyn::lists
