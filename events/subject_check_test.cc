/*
 * Runs SubjectIsSpam on Subject lines fed through a test host and compares the verdict, the
 * session notes and the entries the filter has learned. Check plays one header line of a message,
 * while Message plays a whole message with several lines under one TransactionId and then ends it.
 * The subject filter and the watch list outlive a single test, so the fixture clears both before
 * and after each one. Cases about encoded words install or remove the tracker first, since
 * decoding depends on whether it is bound.
 */
#include "events/subject_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "lists/message_subjects.h"
#include "lists/subject_filter.h"
#include "lists/subject_watch.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::events {
namespace {

using testing::FakeClock;
using testing::TestHost;
using testing::TestSession;
using Notes = std::vector<std::string>;

// These three must equal the texts in SubjectIsSpam letter for letter, since the tests compare
// whole note lists. They stand for the kNew, kCounted and kSpam sightings; a kIgnored sighting
// writes no note beyond the line itself.
constexpr char kNew[] = "New subject line added to watch list.";
constexpr char kCounted[] = "Watch counter incremented for subject line.";
constexpr char kSpam[] = "Probably spam, subject added to Vorlyn filter.";

class SubjectCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    lists::ResetSubjectFilter();
    lists::ResetSubjectWatch();
    // A fixed tick count gives every test the same starting time.
    FakeClock::SetTicks(20000000);
    DetectAddons();
  }
  void TearDown() override {
    host::ReleaseAddons();
    lists::ResetSubjectWatch();
    lists::ResetSubjectFilter();
  }
  void DetectAddons() {
    host::ReleaseAddons();
    host::DetectAddons();
  }
  // The tracker in the working folder, or not; a bound copy is let go before its file changes.
  void SetQuorrel(bool present) {
    host::ReleaseAddons();
    std::remove("quorrel.so");
    if (present) {
      ASSERT_TRUE(host_.Install("quorrel.so"));
    }
    DetectAddons();
    // Checks the binding in both directions, so a copy left over from the case before would be
    // noticed. A fatal assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(host::Quorrel() != nullptr, present);
  }
  // The Subject lines of one message from client_ip, to its end; how many were judged spam.
  int Message(const std::vector<std::string>& lines, const std::string& client_ip) {
    TestSession s(host_);
    s.SetClientIp(client_ip);
    int spam = 0;
    for (const std::string& line : lines) {
      // Each line gets a fresh copy of the same record, so only Line differs and the TransactionId
      // stays the same. That id is what SubjectIsSpam hands to FirstInMessage, which makes the
      // repeated lines one sighting.
      EventRecord rec = s.record();
      rec.Line = line.c_str();
      Session session(kModuleSmtpServer, kEventHeaderLine, &rec);
      spam += SubjectIsSpam(session) ? 1 : 0;
    }
    // Must come after the last line: ending the message earlier would split its repeats into
    // several sightings.
    lists::EndMessageSubjects(s.record().TransactionId);
    return spam;
  }
  // One Subject header line of a message from client_ip; the notes it wrote.
  bool Check(const char* line, const std::string& client_ip, Notes* notes) {
    TestSession s(host_);
    s.SetClientIp(client_ip);
    EventRecord rec = s.record();
    rec.Line = line;
    Session session(kModuleSmtpServer, kEventHeaderLine, &rec);
    const bool spam = SubjectIsSpam(session);
    *notes = s.notes();
    return spam;
  }
  TestHost host_;
};

// The first four lines differ in digits, brackets, blanks and the case of the header name, yet
// normalise to the same "Offer". Four clients give new, counted, counted and spam, and the fourth
// sighting is the one that puts the subject in the filter.
TEST_F(SubjectCheckTest, RepeatedSubjectJoinsTheFilter) {
  struct Step {
    const char* line;
    const char* client_ip;
    bool want;
    Notes want_notes;
  };
  const Step steps[] = {
      {"Subject: Offer 12345", "11.0.0.1", false, {"Subject: Offer 12345", kNew}},
      {"Subject: Offer [77]", "11.0.0.2", false, {"Subject: Offer [77]", kCounted}},
      {"subject:Offer", "11.0.0.3", false, {"subject:Offer", kCounted}},
      {"Subject: Offer 9", "11.0.0.4", true, {"Subject: Offer 9", kSpam}},
      // From now on the filter answers, and the watch list is not asked.
      {"Subject: Offer", "11.0.0.5", true, {"Subject: Offer"}},
      {"Subject: Offer", "11.0.0.1", true, {"Subject: Offer"}},
  };
  int n = 0;
  for (const Step& step : steps) {
    ++n;
    Notes notes;
    EXPECT_EQ(Check(step.line, step.client_ip, &notes), step.want) << "step " << n;
    EXPECT_EQ(notes, step.want_notes) << "step " << n;
  }
  // The learned entry is the normalised subject, without the header name or the number, and the
  // two later matches add no second entry.
  EXPECT_EQ(lists::SubjectFilterEntries(), std::vector<std::string>{"Offer"});
}

// A match in the filter returns before the watch list is reached, so the line itself is the only
// note. "Watches" matches inside a longer subject, but "Sale" must be the whole subject after
// normalising. A bare "Subject:" normalises to nothing and ends before the watch list too.
TEST_F(SubjectCheckTest, FilterMatchSkipsTheWatchList) {
  lists::ReplaceSubjectFilter({"Watches", "Sale"});
  struct Case {
    const char* name;
    const char* line;
    bool want;
    Notes want_notes;
  };
  const Case cases[] = {
      {"long signature inside",
       "Subject: Cheap Watches now 100",
       true,
       {"Subject: Cheap Watches now 100"}},
      {"short signature equal after normalising", "Subject: Sale 50", true, {"Subject: Sale 50"}},
      {"short signature inside", "Subject: Big Sale", false, {"Subject: Big Sale", kNew}},
      {"header name only", "Subject:", false, {"Subject:"}},
  };
  for (const Case& c : cases) {
    Notes notes;
    EXPECT_EQ(Check(c.line, "11.0.0.1", &notes), c.want) << c.name;
    EXPECT_EQ(notes, c.want_notes) << c.name;
  }
}

// The first note is the line as DecodedLine returned it, so it shows directly whether decoding
// took place. The UTF-8 pair C3 A9 comes back as the single byte E9, and =0D=0A becomes two
// blanks, one for each character.
TEST_F(SubjectCheckTest, EncodedWords) {
  struct Case {
    const char* name;
    bool quorrel;
    const char* line;
    const char* want_note;
  };
  const Case cases[] = {
      {"lower-case utf-8 decoded", true,
       "Subject: =?utf-8?Q?Caf=C3=A9_offer?=", "Subject: Caf\xE9 offer"},
      {"upper-case UTF-8 decoded", true, "Subject: =?UTF-8?B?Q2Fmw6k=?=", "Subject: Caf\xE9"},
      {"iso-8859-1 decoded", true, "Subject: Re: =?iso-8859-1?q?Caf=E9?=", "Subject: Re: Caf\xE9"},
      {"other charset stays encoded", true,
       "Subject: =?windows-1252?Q?Caf=E9?=", "Subject: =?windows-1252?Q?Caf=E9?="},
      {"line break in a word becomes blanks", true,
       "Subject: =?UTF-8?Q?a=0D=0Ab?=", "Subject: a  b"},
      {"without the tracker stays encoded", false,
       "Subject: =?utf-8?Q?Caf=C3=A9_offer?=", "Subject: =?utf-8?Q?Caf=C3=A9_offer?="},
  };
  for (const Case& c : cases) {
    SetQuorrel(c.quorrel);
    // Several cases share a similar subject and all use one client; without the reset a later one
    // could be counted instead of new, and the expected kNew would fail.
    lists::ResetSubjectWatch();
    Notes notes;
    EXPECT_FALSE(Check(c.line, "11.0.0.1", &notes)) << c.name;
    EXPECT_EQ(notes, (Notes{c.want_note, kNew})) << c.name;
  }
}

// Three clients send the UTF-8 form and a fourth the ISO form with another number. Both decode and
// normalise to the same subject, so the fourth sighting is spam, as with plain text.
TEST_F(SubjectCheckTest, DecodedSubjectIsWhatTheFilterLearns) {
  SetQuorrel(true);
  Notes notes;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(Check("Subject: =?utf-8?Q?Caf=C3=A9_2?=", "11.0.0." + std::to_string(i), &notes));
  }
  // The same subject, written another way, counts on the same entry.
  EXPECT_TRUE(Check("Subject: =?ISO-8859-1?Q?Caf=E9?= 3", "11.0.0.9", &notes));
  EXPECT_EQ(notes, (Notes{"Subject: Caf\xE9 3", kSpam}));
  EXPECT_EQ(lists::SubjectFilterEntries(), std::vector<std::string>{"Caf\xE9"});
}

// A message is one sighting, however many Subject lines it repeats; messages count as the
// watch list's limits say.
TEST_F(SubjectCheckTest, OneSightingPerMessage) {
  // The cases sit on both sides of each limit: eleven messages from one client do not teach the
  // filter but twelve do, and three clients do not but four do. Extra lines per message change
  // neither result.
  struct Case {
    const char* name;
    int messages;
    int lines_per_message;
    bool other_clients;  // each message from a client of its own
    bool want_learned;
  };
  const Case cases[] = {
      {"one message, twelve identical lines", 1, 12, false, false},
      {"eleven messages from one client", 11, 1, false, false},
      {"twelve messages from one client", 12, 1, false, true},
      {"twelve messages from one client, three lines each", 12, 3, false, true},
      {"three messages from three clients, twelve lines each", 3, 12, true, false},
      {"four messages from four clients", 4, 1, true, true},
  };
  for (const Case& c : cases) {
    lists::ResetSubjectWatch();
    lists::ResetSubjectFilter();
    for (int m = 0; m < c.messages; ++m) {
      Message(std::vector<std::string>(static_cast<size_t>(c.lines_per_message), "Subject: ation"),
              c.other_clients ? "11.0.1." + std::to_string(m + 1) : "11.0.1.1");
    }
    EXPECT_EQ(!lists::SubjectFilterEntries().empty(), c.want_learned) << c.name;
    // A learned subject matches whole; a victim's subject that merely contains it is not
    // refused.
    EXPECT_EQ(lists::SubjectFilterMatch("ation"), c.want_learned) << c.name;
    Notes notes;
    EXPECT_FALSE(Check("Subject: Confirmation of your reservation", "11.0.2.1", &notes)) << c.name;
  }
}

// With a null Line the check must end without a verdict of spam and without a new watch entry.
// Only kNew is ruled out among the notes, which leaves open whether the empty line itself is
// noted.
TEST_F(SubjectCheckTest, RecordWithoutLine) {
  TestSession s(host_);
  EventRecord rec = s.record();
  rec.Line = nullptr;
  Session session(kModuleSmtpServer, kEventHeaderLine, &rec);
  EXPECT_FALSE(SubjectIsSpam(session));
  for (const std::string& note : s.notes()) {
    EXPECT_NE(note, kNew);
  }
}

}  // namespace
}  // namespace vorlyn::events
