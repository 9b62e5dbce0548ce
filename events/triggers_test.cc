/*
 * Exercises the triggers and their tag header lines in both ways of storing them: as letters of
 * the X-SMTP-Check line and as bits in the tracker's record. Connection joins a test session, a
 * copy of its record and a Session, so a test can earn triggers by letter and then inspect the
 * AddHeader calls that resulted. TriggersTest starts without a tracker; a test that wants one
 * calls UseTracker first and then Open for each connection that needs a record. FindAddedHeader is
 * also tested apart from the fixture, against a ReadData callback that serves raw text and a
 * length chosen by the test.
 */
#include "events/triggers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plugin/addons.h"
#include "plugin/host_services.h"
#include "plugin/plugin_state.h"
#include "settings/settings.h"
#include "tests/testhost/test_host.h"
#include "tests/testhost/test_session.h"

namespace vorlyn::events {
namespace {

using testing::AddedHeader;
using testing::TestHost;
using testing::TestSession;

// One connection at the end of its message: the test host's session and a Session over a
// copy of its record (the callbacks still reach the test session).
class Connection {
 public:
  // The members are initialised in the order they are declared: record_ is copied out of test_,
  // and session_ is given the address of record_. Reordering the declarations would use a member
  // before it exists.
  Connection(TestHost& host, uint32_t flags = 0, int32_t bad_recipients = 0)
      : test_(host),
        record_(Record(test_, flags, bad_recipients)),
        session_(kModuleSmtpServer, kEventDataEnd, &record_) {}

  Session& session() { return session_; }
  const TestSession& test() const { return test_; }
  uint32_t id() const { return record_.TransactionId; }
  // The AddHeader calls from the nth on.
  std::vector<AddedHeader> CallsFrom(size_t n) const {
    std::vector<AddedHeader> calls = test_.header_calls();
    // The start is clamped to the number of calls, so an n past the end gives an empty list
    // instead of an invalid iterator.
    calls.erase(calls.begin(),
                calls.begin() + static_cast<std::ptrdiff_t>(std::min(n, calls.size())));
    return calls;
  }
  // Earns each trigger named by its letter, in order.
  void Earn(std::string_view letters) {
    // The position of the letter in kTriggerLetters is the trigger number: 'X' is at 10, which is
    // kTriggerXbl. A letter not in the list gives npos, which becomes -1 and is ignored by
    // AddTrigger.
    for (char letter : letters) {
      AddTrigger(session_, static_cast<int>(std::string_view(kTriggerLetters).find(letter)));
    }
  }

 private:
  // Sets the flags and the count before taking the copy, because record_ is not updated when the
  // test session changes later.
  static EventRecord Record(TestSession& test, uint32_t flags, int32_t bad_recipients) {
    test.SetHostFlags(flags);
    test.SetBadRecipientCount(bad_recipients);
    return test.record();
  }

  TestSession test_;
  EventRecord record_;
  Session session_;
};

// Renders each call as "[line|flag]" for failure messages, so a wrong flag shows as clearly as a
// wrong text.
std::string Describe(const std::vector<AddedHeader>& headers) {
  std::string text;
  for (const AddedHeader& h : headers) text += "[" + h.line + "|" + std::to_string(h.flag) + "]";
  return text;
}

// Zone names that differ from the public ones, so the tag lines show where they come from.
constexpr const char* kZonesIni =
    "[DNSBL]\nSBL=sbl.zone.test\nXBL=xbl.zone.test\nPBL=pbl.zone.test\nDBL=dbl.zone.test\n";

// Header mode unless a test installs the tracker.
class TriggersTest : public ::testing::Test {
 protected:
  // The order matters: the settings file has to be written before LoadOwnSettings reads it, and
  // the add-ons are released before they are looked for again, so that no tracker bound by an
  // earlier test stays in use.
  void SetUp() override {
    host::CopyInterface(host_.interface());
    host::ResetPluginState();
    settings::ResetSettings();
    host_.work_dir().Write("vorlyn.ini", kZonesIni);
    settings::LoadOwnSettings();
    host::ReleaseAddons();
    host::DetectAddons();
  }
  void TearDown() override { host::ReleaseAddons(); }

  // Tests call this before they build a Connection, because a Session works in one mode or the
  // other depending on its tracker. The release and new detection are needed because SetUp has
  // already looked for add-ons before the file was there.
  void UseTracker() {
    ASSERT_TRUE(host_.Install("quorrel.so"));
    host::ReleaseAddons();
    host::DetectAddons();
    ASSERT_NE(host::Quorrel(), nullptr);
  }
  // A connection with its record in the tracker.
  void Open(const Connection& c) { host::Quorrel()->NewTrans(c.id()); }

  TestHost host_;
};

// Each AddTrigger reads the value back, appends its letter and writes the whole line again, hence
// two calls for two letters. FindAddedHeader takes the first match, so getting "XH" also shows
// that the host does not serve the older "X" line ahead of the newer one.
TEST_F(TriggersTest, HeaderModeWritesLettersInTheOrderEarned) {
  Connection c(host_);
  c.Earn("XH");
  EXPECT_EQ(c.test().header_calls(),
            (std::vector<AddedHeader>{{"X-SMTP-Check: X\r\n", 0}, {"X-SMTP-Check: XH\r\n", 0}}));
  EXPECT_EQ(FindAddedHeader(c.session(), "X-SMTP-Check"), "XH");
  for (int trigger = 0; trigger < kTriggerCount; ++trigger) {
    const bool want = trigger == kTriggerXbl || trigger == kTriggerGreeting;
    EXPECT_EQ(HasTrigger(c.session(), trigger), want) << kTriggerLetters[trigger];
  }
}

// The repeated letter is kept on purpose by AddTrigger, and it has an effect: CleanSoFar accepts
// the value "D" but not "DD" in header mode.
TEST_F(TriggersTest, HeaderModeRepeatsALetterEarnedTwice) {
  Connection c(host_);
  c.Earn("DD");
  EXPECT_EQ(FindAddedHeader(c.session(), "X-SMTP-Check"), "DD");
}

TEST_F(TriggersTest, CheckHeaderCutTo63BytesKeepsItsLineEnd) {
  Connection c(host_);
  // The name and separator take 14 bytes and CR LF takes 2, so 47 letters fill the line to exactly
  // 63.
  const std::string letters(47, 'D');
  c.Earn(letters);
  const std::string full = "X-SMTP-Check: " + letters + "\r\n";
  ASSERT_EQ(full.size(), 63u);
  EXPECT_EQ(c.test().header_calls().back().line, full);

  // The 48th letter does not fit: the text is cut, the line still ends with CR LF.
  c.Earn("H");
  EXPECT_EQ(c.test().header_calls().back().line, full);
  // The lost letter cannot be read back, so in header mode a trigger earned after the line is full
  // counts as not set.
  EXPECT_FALSE(HasTrigger(c.session(), kTriggerGreeting));
}

TEST_F(TriggersTest, TriggerNumberOutsideTheAlphabetIsIgnored) {
  Connection c(host_);
  AddTrigger(c.session(), -1);
  AddTrigger(c.session(), kTriggerCount);
  EXPECT_TRUE(c.test().header_calls().empty());
  // Earning a real trigger first gives the connection a check header. Without it HasTrigger would
  // return false for the missing header and the range test would not be exercised. Number 14 would
  // index the terminator of kTriggerLetters, and -1 a place before the array.
  c.Earn("A");
  EXPECT_FALSE(HasTrigger(c.session(), kTriggerCount));
  EXPECT_FALSE(HasTrigger(c.session(), -1));
}

TEST_F(TriggersTest, TrackerModeKeepsTriggersInTheTransactionFlags) {
  UseTracker();
  Connection c(host_);
  Open(c);
  c.Earn("XH");
  AddTrigger(c.session(), kTriggerCount);
  // H is bit 3 (0x8) and X is bit 10 (0x400), together 0x408. The out-of-range trigger 14 would
  // have added 0x4000.
  EXPECT_EQ(host::Quorrel()->GetFlags(c.id()), 0x408u);
  for (int trigger = 0; trigger < kTriggerCount; ++trigger) {
    const bool want = trigger == kTriggerXbl || trigger == kTriggerGreeting;
    EXPECT_EQ(HasTrigger(c.session(), trigger), want) << kTriggerLetters[trigger];
  }
  EXPECT_TRUE(c.test().header_calls().empty());
}

// Open is left out, so the tracker holds no record for this id. The flag is dropped, and
// AddTrigger does not fall back to the check header, since a bound tracker alone decides the mode.
TEST_F(TriggersTest, TrackerModeWithoutARecordHasNoTriggers) {
  UseTracker();
  Connection c(host_);
  c.Earn("X");
  EXPECT_FALSE(HasTrigger(c.session(), kTriggerXbl));
  EXPECT_EQ(host::Quorrel()->GetFlags(c.id()), 0u);
  EXPECT_TRUE(c.test().header_calls().empty());
}

// The connection letters H, S, X and P survive in the order they were earned, and the rest go. In
// the finished case the value is "Complete", none of whose characters is a trigger letter (its 'p'
// is lower case), so an empty value is written. Where the value already holds connection letters
// only, no call is made.
TEST_F(TriggersTest, HeaderModeNewTransactionKeepsOnlyTheConnectionsLetters) {
  struct Case {
    const char* earned;  // letters earned before, in order; "" for no check header
    bool finished;       // the last message ended on this host, which keeps its lines
    std::vector<AddedHeader> written;
  } cases[] = {
      {"XHNDIWBMZRFA", false, {{"X-SMTP-Check: XH\r\n", 0}}},
      {"SPD", false, {{"X-SMTP-Check: SP\r\n", 0}}},
      {"XH", false, {}},  // nothing of a transaction: left as it is
      {"", false, {}},    // no check header: none written
      {"D", false, {{"X-SMTP-Check: \r\n", 0}}},
      // "Complete" took the letters' place: nothing is left of them.
      {"XD", true, {{"X-SMTP-Check: \r\n", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.earned) + (c.finished ? " finished" : ""));
    Connection connection(host_);
    connection.Earn(c.earned);
    if (c.finished) FinishTagHeaders(connection.session());
    // Earn and FinishTagHeaders have already written lines, so only the calls after this count
    // belong to the step under test.
    const size_t before = connection.test().header_calls().size();
    DropTransactionTriggers(connection.session());
    EXPECT_EQ(connection.CallsFrom(before), c.written);
    // These are the ten transaction letters; none may still read as set, whichever way the header
    // ended up.
    for (char letter : std::string_view("DWBMIZRFNA")) {
      EXPECT_FALSE(HasTrigger(connection.session(),
                              static_cast<int>(std::string_view(kTriggerLetters).find(letter))))
          << letter;
    }
  }
}

TEST_F(TriggersTest, TrackerModeNewTransactionRenewsTheRecordWithTheConnectionsFlags) {
  UseTracker();
  const host::QuorrelApi* tracker = host::Quorrel();
  Connection c(host_);
  Open(c);
  c.Earn("XHSPNDIRA");
  // The last event serves as a marker: a renewed record shows the event of the session,
  // kEventDataEnd, while an untouched one would still show this value.
  tracker->SetLastEvent(c.id(), kEventRcptTo);
  DropTransactionTriggers(c.session());
  // All four connection triggers were earned among the nine, so what remains is exactly
  // kConnectionTriggers, 0x0E08.
  EXPECT_EQ(tracker->GetFlags(c.id()), kConnectionTriggers);
  EXPECT_TRUE(HasTrigger(c.session(), kTriggerXbl));
  EXPECT_FALSE(HasTrigger(c.session(), kTriggerDbl));
  // The record is made afresh, with the event of the call as its last.
  EXPECT_EQ(tracker->GetLastEvent(c.id()), static_cast<uint32_t>(kEventDataEnd));

  // Nothing of a transaction: the record is left as it is.
  tracker->SetLastEvent(c.id(), kEventHelo);
  // The flags now hold no transaction bit, so the record must not be renewed and the kEventHelo
  // marker has to survive.
  DropTransactionTriggers(c.session());
  EXPECT_EQ(tracker->GetLastEvent(c.id()), static_cast<uint32_t>(kEventHelo));

  // A connection whose record is gone (swept) gets none back.
  Connection swept(host_);
  // Without a record the flags read as 0, which has no transaction bit either, so the call returns
  // before it could create one.
  DropTransactionTriggers(swept.session());
  EXPECT_EQ(tracker->GetLastEvent(swept.id()), 0u);
  EXPECT_EQ(tracker->GetFlags(swept.id()), 0u);
}

// A host whose ReadData serves a fixed text and reports a given length. With a buffer it copies
// as much of the text as fits and never writes a terminator.
struct RawReadData {
  // The state is static because ReadData is a plain function pointer that has no argument for a
  // test object. The length is kept apart from the text so that a test can report 0 or -1 while
  // there is text to serve.
  static inline std::string text;
  static inline int32_t length = 0;
  static inline std::vector<std::pair<bool, int32_t>> calls;  // buffer given, size

  static int32_t VORLYN_CDECL ReadData(uint32_t, char* buffer, int32_t size) {
    calls.emplace_back(buffer != nullptr, size);
    if (buffer && size > 0) {
      std::memcpy(buffer, text.data(), std::min(text.size(), static_cast<size_t>(size)));
    }
    // Returns the set length whatever was copied, which lets the probe and the real read be
    // steered by the same value.
    return length;
  }
};

// Builds a record with nothing but the ReadData callback and passes no tracker, so FindAddedHeader
// sees exactly the given text. The recorded calls are cleared each time; the table is static so
// that the record's pointer to it stays valid.
std::optional<std::string> FindIn(const std::string& text, int32_t length, std::string_view name) {
  static const SessionCallbacks table = {
      nullptr, nullptr, &RawReadData::ReadData, nullptr, nullptr, nullptr, nullptr, nullptr};
  RawReadData::text = text;
  RawReadData::length = length;
  RawReadData::calls.clear();
  EventRecord record{};
  record.Callbacks = &table;
  Session session(kModuleSmtpServer, kEventDataEnd, &record, /*tracker=*/nullptr);
  return FindAddedHeader(session, name);
}

TEST(FindAddedHeader, ValueOfTheFirstOccurrence) {
  // With 1000 filler bytes and the 14 of "X-SMTP-Check: ", the value starts at 1014, so 10 of the
  // 20 'S' fall within the 1024 bytes read. With a line end and 30 more bytes in between, the name
  // starts at 1032 and is not seen at all.
  const std::string filler(1000, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string header;
    std::optional<std::string> want;
  };
  // A value starts after the first ": " that follows the match; where there is none, nothing is
  // removed and the text from the name on is returned.
  const Case cases[] = {
      {"plain", "X-SMTP-Check: XH\r\n", "X-SMTP-Check", "XH"},
      {"among others", "X-PBL: Listed by p\r\nX-SMTP-Check: P\r\n", "X-SMTP-Check", "P"},
      {"case of the text", "x-smtp-check: ab\r\n", "X-SMTP-Check", "ab"},
      {"case of the name", "X-SMTP-Check: ab\r\n", "x-smtp-CHECK", "ab"},
      {"longer name matches", "X-SMTP-Check-Extra: Q\r\n", "X-SMTP-Check", "Q"},
      {"anywhere in the text", "Y-X-SMTP-Check: R\r\n", "X-SMTP-Check", "R"},
      {"name with colon", "X-Blocked: Blocked by z\r\n", "X-BLOCKED:", "Blocked by z"},
      {"first occurrence", "X-SMTP-Check: A\r\nX-SMTP-Check: AB\r\n", "X-SMTP-Check", "A"},
      {"no line end", "X-SMTP-Check: XH", "X-SMTP-Check", "XH"},
      {"empty value", "X-SMTP-Check: \r\n", "X-SMTP-Check", ""},
      {"no separator keeps the rest", "X-SMTP-Check\r\n", "X-SMTP-Check", "X-SMTP-Check"},
      {"separator on a later line", "X-SMTP-Check\r\nOther: v\r\n", "X-SMTP-Check", "v"},
      {"colon without blank", "X-SMTP-Check:XH\r\n", "X-SMTP-Check", "X-SMTP-Check:XH"},
      {"absent", "X-PBL: Listed by p\r\n", "X-SMTP-Check", std::nullopt},
      {"empty name", "X-PBL: Listed by p\r\n", "", std::nullopt},
      {"ends at the first zero byte", std::string("X-A: 1\r\n") + '\0' + "X-SMTP-Check: X\r\n",
       "X-SMTP-Check", std::nullopt},
      {"beyond 1024 bytes", filler + "\r\n" + std::string(30, 'b') + "X-SMTP-Check: X\r\n",
       "X-SMTP-Check", std::nullopt},
      {"unterminated, cut at 1024 bytes", filler + "X-SMTP-Check: " + std::string(20, 'S') + "\r\n",
       "X-SMTP-Check", std::string(10, 'S')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindIn(c.text, static_cast<int32_t>(c.text.size()), c.header), c.want) << c.name;
  }
}

TEST(FindAddedHeader, AsksForTheLengthFirst) {
  const std::string text = "X-SMTP-Check: XH\r\n";
  EXPECT_EQ(FindIn(text, static_cast<int32_t>(text.size()), "X-SMTP-Check"), "XH");
  // The first call, with no buffer, asks whether there are any added lines; the second requests
  // the full 1024 bytes even for a text this short.
  EXPECT_EQ(RawReadData::calls, (std::vector<std::pair<bool, int32_t>>{{false, 0}, {true, 1024}}));

  struct Case {
    const char* name;
    int32_t length;
  };
  const Case cases[] = {{"zero", 0}, {"negative", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(FindIn(text, c.length, "X-SMTP-Check"), std::nullopt) << c.name;
    // A length of zero or less ends the search after the probe, although there is text that would
    // have matched.
    EXPECT_EQ(RawReadData::calls.size(), 1u) << c.name;
  }
}

// The limit of 127 bytes includes CR LF, so 125 characters pass whole and the 126th is cut. The
// line break inside the text becomes two blanks, one each for CR and LF, and an empty text still
// produces a line end.
TEST_F(TriggersTest, AddHeaderLineEndsWithCrLfWithin127Bytes) {
  struct Case {
    const char* name;
    std::string text;
    int32_t flag;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "X-Test: a", 0, "X-Test: a\r\n"},
      {"flag passed", "X-Test: a", 1, "X-Test: a\r\n"},
      {"line breaks and zero byte become blanks", std::string("X-Test: a\r\nB: c") + '\0' + "d", 0,
       "X-Test: a  B: c d\r\n"},
      {"125 characters stay", std::string(125, 'x'), 0, std::string(125, 'x') + "\r\n"},
      {"longer text is cut", std::string(126, 'x'), 0, std::string(125, 'x') + "\r\n"},
      {"much longer", std::string(300, 'y'), 0, std::string(125, 'y') + "\r\n"},
      {"empty", "", 0, "\r\n"},
  };
  for (const Case& c : cases) {
    Connection conn(host_);
    AddHeaderLine(conn.session(), c.text, c.flag);
    EXPECT_EQ(conn.test().header_calls(), (std::vector<AddedHeader>{{c.want, c.flag}})) << c.name;
  }
}

// The expected lines carry the zone names from kZonesIni. A trailing 1 in a name is the flag
// passed on by the caller; the PBL, identical and Complete lines have flag 0 whatever the caller
// gives.
const AddedHeader kXblLine1{"X-BLOCKED: Blocked by xbl.zone.test\r\n", 1};
const AddedHeader kDblLine1{"X-BLOCKED: Blocked by dbl.zone.test\r\n", 1};
const AddedHeader kPblLine{"X-PBL: Listed by pbl.zone.test\r\n", 0};
const AddedHeader kIdenticalLine{"X-Identical: From and Rcpt identical\r\n", 0};
const AddedHeader kCompleteLine{"X-SMTP-Check: Complete\r\n", 0};

// In a direct call the order is XBL, DBL, PBL, so a mask with all of them yields the XBL line
// alone. The "other triggers" mask holds A, S, Z, W and D, none of which has a tag line.
TEST_F(TriggersTest, WriteTagHeadersAtMostOneBlocklistLine) {
  const uint32_t x = TriggerMask(kTriggerXbl), n = TriggerMask(kTriggerDbl),
                 p = TriggerMask(kTriggerPbl), i = TriggerMask(kTriggerIdentical);
  struct Case {
    const char* name;
    uint32_t mask;
    int32_t flag;
    std::vector<AddedHeader> want;
  };
  const Case cases[] = {
      {"all four", x | n | p | i, 1, {kXblLine1, kIdenticalLine}},
      {"DBL before PBL", n | p, 1, {kDblLine1}},
      {"PBL always flag 0", p, 1, {kPblLine}},
      {"caller's flag 0", x, 0, {{"X-BLOCKED: Blocked by xbl.zone.test\r\n", 0}}},
      {"identical alone", i, 1, {kIdenticalLine}},
      {"PBL and identical", p | i, 1, {kPblLine, kIdenticalLine}},
      {"other triggers", 0x2000 | 0x200 | 0x40 | 0x3, 1, {}},
      {"none", 0, 1, {}},
  };
  for (const Case& c : cases) {
    Connection conn(host_);
    WriteTagHeaders(conn.session(), c.mask, c.flag);
    EXPECT_EQ(conn.test().header_calls(), c.want)
        << c.name << ": " << Describe(conn.test().header_calls());
  }
}

// Here PBL goes before DBL, unlike in tracker mode, because FinishTagHeaders picks one blocklist
// letter itself before it calls WriteTagHeaders. An exempt or authenticated session gets no tag
// lines but still the Complete line, while a connection without a check header gets nothing.
TEST_F(TriggersTest, FinishTagHeadersHeaderMode) {
  struct Case {
    const char* name;
    const char* letters;
    uint32_t flags;
    std::vector<AddedHeader> want;
  };
  const Case cases[] = {
      {"no trigger: no line at all", "", 0, {}},
      {"XBL, PBL, identical", "XPI", 0, {kXblLine1, kIdenticalLine, kCompleteLine}},
      {"PBL before DBL", "NP", 0, {kPblLine, kCompleteLine}},
      {"DBL alone", "N", 0, {kDblLine1, kCompleteLine}},
      {"no tag trigger", "DH", 0, {kCompleteLine}},
      {"authenticated", "XI", kHostFlagAuth, {kCompleteLine}},
      {"exempt", "X", kHostFlagExempt, {kCompleteLine}},
      {"no filter", "P", kHostFlagNoFilter, {kCompleteLine}},
      {"ESMTP is no exemption", "X", kHostFlagEsmtp, {kXblLine1, kCompleteLine}},
  };
  for (const Case& c : cases) {
    Connection conn(host_, c.flags);
    conn.Earn(c.letters);
    // Leaves out the check lines that Earn wrote, so the comparison starts with the tag lines.
    const size_t before = conn.test().header_calls().size();
    FinishTagHeaders(conn.session());
    EXPECT_EQ(conn.CallsFrom(before), c.want) << c.name << ": " << Describe(conn.CallsFrom(before));
  }
}

// The flags go to WriteTagHeaders whole, so DBL wins over PBL, the reverse of header mode. No
// Complete line is written, and since Earn leaves the headers alone, all calls can be compared.
TEST_F(TriggersTest, FinishTagHeadersTrackerMode) {
  UseTracker();
  struct Case {
    const char* name;
    const char* letters;
    uint32_t flags;
    std::vector<AddedHeader> want;
  };
  const Case cases[] = {
      {"no trigger", "", 0, {}},
      {"XBL, PBL, identical", "XPI", 0, {kXblLine1, kIdenticalLine}},
      {"DBL before PBL", "PN", 0, {kDblLine1}},
      {"PBL alone", "P", 0, {kPblLine}},
      {"authenticated", "XI", kHostFlagAuth, {}},
      {"whitelisted", "X", kHostFlagWhitelisted, {}},
  };
  for (const Case& c : cases) {
    Connection conn(host_, c.flags);
    Open(conn);
    conn.Earn(c.letters);
    FinishTagHeaders(conn.session());
    EXPECT_EQ(conn.test().header_calls(), c.want)
        << c.name << ": " << Describe(conn.test().header_calls());
  }
}

// The two modes differ by design of the cases: header mode accepts only an empty value or a single
// "D", while tracker mode tests the bits of kSignificantTriggers, so "DD", "W" and "SZA" are clean
// there. A bad recipient spoils the result only together with the ESMTP flag and only while no
// X-BLOCKED: line has been added.
TEST_F(TriggersTest, CleanSoFarInBothModes) {
  struct Case {
    const char* name;
    const char* letters;
    int32_t bad_recipients;
    uint32_t flags;
    bool blocked_line;  // an "X-BLOCKED:" line was added
    bool want_header;
    bool want_tracker;
  };
  const Case cases[] = {
      {"nothing", "", 0, 0, false, true, true},
      {"only D", "D", 0, 0, false, true, true},
      {"two Date lines", "DD", 0, 0, false, false, true},
      {"only W", "W", 0, 0, false, false, true},
      {"only S, Z or A", "SZA", 0, 0, false, false, true},
      {"significant H", "H", 0, 0, false, false, false},
      {"significant N after D", "DN", 0, 0, false, false, false},
      {"bad recipient on ESMTP", "D", 1, kHostFlagEsmtp, false, false, false},
      {"bad recipient on ESMTP, block line", "D", 1, kHostFlagEsmtp, true, true, true},
      {"bad recipient without ESMTP", "", 2, 0, false, true, true},
      {"ESMTP without bad recipient", "", 0, kHostFlagEsmtp, false, true, true},
  };
  // The header pass has to come first, because UseTracker binds the tracker for the rest of the
  // test.
  for (bool tracker : {false, true}) {
    if (tracker) UseTracker();
    for (const Case& c : cases) {
      Connection conn(host_, c.flags, c.bad_recipients);
      if (tracker) Open(conn);
      conn.Earn(c.letters);
      if (c.blocked_line) {
        // The wording differs from the line WriteTagHeaders adds; CleanSoFar looks just for the
        // name "X-BLOCKED:".
        AddHeaderLine(conn.session(), "X-BLOCKED: Blocked due to pbl.zone.test listing", 0);
      }
      EXPECT_EQ(CleanSoFar(conn.session()), tracker ? c.want_tracker : c.want_header)
          << c.name << (tracker ? " (tracker)" : " (header)");
    }
  }
}

// Names follow the order of the table and each brings its own trailing blank, so the result ends
// with one. Bits without a name are passed over. With all bits set the text is 110 characters
// long, well below the cut at 255.
TEST(FlagNames, NamesInTableOrderForTheSmtpModule) {
  struct Case {
    const char* name;
    int32_t module;
    uint32_t flags;
    std::string want;
  };
  const Case cases[] = {
      {"auth and esmtp", 20, 0x41, "AUTH ESMTP "},
      {"other module", 21, 0x41, ""},
      {"none set", 20, 0, ""},
      {"bit 11 has no name", 20, 0x800, ""},
      {"autolog", 20, 0x40000000, "AUTOLOG "},
      {"all bits", 20, 0xFFFFFFFF,
       "AUTH BLOCK DIVERT REJECTED DISKERROR EXEMPT ESMTP EIGHTBITMIME AUTH-WAIT BLESSED "
       "WHITELISTED NOFILTER AUTOLOG "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FlagNames(c.module, c.flags), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorlyn::events
