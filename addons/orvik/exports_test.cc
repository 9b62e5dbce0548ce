// orvik.so through its four exports, loaded from the build as the plug-in loads it, with its
// settings in "vorlyn.ini" and a scripted primary server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "addons/orvik/orvik_test_library.h"
#include "addons/orvik/smtp_responder.h"
#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"

namespace vorlyn::orvik {
namespace {

using testing::Close;
using testing::OrvikLibrary;
using testing::Say;
using testing::Silent;
using testing::SmtpResponder;
using vorlyn::testing::FakeClock;
using vorlyn::testing::TestHost;

constexpr uint64_t kSecond = 1000;
constexpr uint64_t kMinute = 60 * kSecond;
// Upper case on purpose: the settings below name the server in lower case, so the tests also need
// the name to match regardless of case.
constexpr const char* kServer = "MX.RELAY.TEST";

// Settings that send the server name to a responder on loopback. The extra lines come last and so
// belong to [Verify], which is where the timeout and cache keys are read.
std::string VerifySection(uint16_t port, const std::string& more = "") {
  return "[Blacklist]\nTTL=60\n[Verify]\nHeloName=backup.test\nServer.mx.relay.test=127.0.0.1:" +
         std::to_string(port) + "\n" + more;
}

// Follows the dialogue from the reply codes to the result. A 421 to the combined HELO and VRFY
// line means a known address, 0. A 250 there settles nothing, so a callout with MAIL and RCPT
// follows, and its 550 gives 8. An address with a line break is turned down before anything is
// sent, which the empty list of received lines proves, and gives 1.
TEST(OrvikExportsTest, AsksThePrimaryServerNamedInTheSettings) {
  struct Case {
    const char* name;
    std::vector<testing::ResponderStep> script;
    std::string address;
    int16_t want;
    std::vector<std::string> want_received;
  } cases[] = {
      {"a known address",
       {Say("220 mx"), Say("421 Closing connection")},
       "<x@relay.test>",
       0,
       {"HELO backup.test VRFY <x@relay.test>"}},
      {"a recipient the callout refuses",
       {Say("220 mx"), Say("250 mx"), Say("250 OK"), Say("550 No such user"), Say("221 Bye")},
       "<x@relay.test>",
       8,
       {"HELO backup.test VRFY <x@relay.test>", "MAIL FROM:<>", "RCPT TO:<x@relay.test>", "QUIT"}},
      {"a command smuggled in the address",
       {Say("220 mx"), Say("421 Closing connection")},
       "<x@relay.test>\r\nRCPT TO:<y@relay.test>",
       1,
       {}},
  };
  for (const Case& c : cases) {
    SmtpResponder responder(c.script);
    TestHost host;
    // Must be in place before the first export call, since the library reads its settings then and
    // keeps them.
    host.work_dir().Write("vorlyn.ini", VerifySection(responder.port()));
    OrvikLibrary orvik(host);
    ASSERT_TRUE(orvik.ok());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(orvik.Check(kServer, c.address), c.want) << c.name;
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(responder.received(), c.want_received) << c.name;
  }
}

// The responder does not even send a greeting, so the wait for the first reply runs into the
// one-second limit. The result is 1, and the complaint quotes the server name as the caller wrote
// it, not the address it was mapped to.
TEST(OrvikExportsTest, ASilentPrimaryTimesOutAfterTheSetting) {
  SmtpResponder responder({Silent()});
  TestHost host;
  host.work_dir().Write("vorlyn.ini", VerifySection(responder.port(), "TimeoutSeconds=1\n"));
  OrvikLibrary orvik(host);
  ASSERT_TRUE(orvik.ok());
  ::testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(orvik.Check(kServer, "<x@relay.test>"), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvik: primary server MX.RELAY.TEST, address <x@relay.test>: no reply within 1000 "
            "ms; the address counts as acceptable\n");
  // The lower bound shows that the setting was waited out; the upper one leaves room for a slow
  // machine but would catch a much longer default.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(4));
}

// Nothing listens on the port, so the connection itself fails. That too gives 1, so a primary that
// is down does not get mail refused.
TEST(OrvikExportsTest, AnUnreachablePrimaryIsAcceptable) {
  TestHost host;
  host.work_dir().Write("vorlyn.ini", VerifySection(testing::UnusedPort()));
  OrvikLibrary orvik(host);
  ASSERT_TRUE(orvik.ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(orvik.Check(kServer, "<x@relay.test>"), 1);
  const std::string complaint = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(complaint.find("cannot connect to 127.0.0.1 port"), std::string::npos) << complaint;
}

// Here the connection works and the greeting arrives, but the reply to the first command is a
// close; this must end as 1, like a time-out.
TEST(OrvikExportsTest, ThePrimaryMayCloseInsteadOfAnswering) {
  SmtpResponder responder({Say("220 mx"), Close()});
  TestHost host;
  host.work_dir().Write("vorlyn.ini", VerifySection(responder.port()));
  OrvikLibrary orvik(host);
  ASSERT_TRUE(orvik.ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(orvik.Check(kServer, "<x@relay.test>"), 1);
  ::testing::internal::GetCapturedStderr();
}

// Cache tests without a server: they store verdicts through the export and move a fake clock, so
// lifetimes of hours are checked at once and to the millisecond.
class OrvikCacheTest : public ::testing::Test {
 protected:
  void Load(const std::string& ini) {
    // Set before the library is loaded, so that entries are stamped with the fake time that the
    // tests then advance.
    FakeClock::SetTicks(50 * kMinute);
    host_.work_dir().Write("vorlyn.ini", ini);
    orvik_ = std::make_unique<OrvikLibrary>(host_);
    ASSERT_TRUE(orvik_->ok());
  }
  // The verdict found, or '-'; and the removal count this lookup reported.
  std::pair<char, int16_t> Find(const std::string& address) {
    // A value the export does not report by itself, so a count left unwritten would show up as -1.
    int16_t removed = -1;
    const char verdict = orvik_->Find(address, &removed);
    return {verdict, removed};
  }
  using Found = std::pair<char, int16_t>;

  // Declared before the library, so it is destroyed after it: the library goes first, then the
  // host it was loaded with.
  TestHost host_;
  std::unique_ptr<OrvikLibrary> orvik_;
};

// With empty settings '0' lives 24 hours, '8' and '6' 30 minutes. An entry is found up to one
// millisecond before its lifetime ends and is gone at the exact end. A lookup clears out whatever
// has expired, not just the address asked for, and reports how many entries that was.
TEST_F(OrvikCacheTest, DefaultLifetimesAndRemovalCounts) {
  Load("");
  orvik_->Add("<Good@Relay.Test>", '0');
  orvik_->Add("<bad@relay.test>", '8');
  orvik_->Add("<refused@relay.test>", '6');
  EXPECT_EQ(orvik_->rcptlist_count(), 3);
  EXPECT_EQ(Find("<good@RELAY.test>"), Found('0', 0));
  EXPECT_EQ(Find("<bad@relay.test>"), Found('8', 0));
  EXPECT_EQ(Find("<nobody@relay.test>"), Found('-', 0));

  FakeClock::Advance(30 * kMinute - 1);
  EXPECT_EQ(Find("<refused@relay.test>"), Found('6', 0));
  FakeClock::Advance(1);
  EXPECT_EQ(Find("<refused@relay.test>"), Found('-', 2));  // a miss reports the removals
  EXPECT_EQ(orvik_->rcptlist_count(), 1);

  // Brings the clock to 24 hours less 1 ms after the first entries: 30 minutes have passed
  // already, so they are taken off here.
  FakeClock::Advance(24 * 60 * kMinute - 30 * kMinute - 1);
  EXPECT_EQ(Find("<good@relay.test>"), Found('0', 0));
  // Added 1 ms before the first entry expires, so the next lookup hits this one while removing the
  // other. That the earlier hits did not prolong the first entry's life shows here too.
  orvik_->Add("<other@relay.test>", '8');
  FakeClock::Advance(1);
  EXPECT_EQ(Find("<other@relay.test>"), Found('8', 1));  // and so does a hit
  EXPECT_EQ(orvik_->rcptlist_count(), 1);
}

// At 60 seconds the rejected address goes and the accepted one stays; at 120 it goes as well. The
// second count is 1, not 2, since it covers a single lookup and is no running total.
TEST_F(OrvikCacheTest, LifetimesFromTheSettings) {
  Load("[Verify]\nCacheAcceptSeconds=120\nCacheRejectSeconds=60\n");
  orvik_->Add("<good@relay.test>", '0');
  orvik_->Add("<bad@relay.test>", '8');
  FakeClock::Advance(60 * kSecond);
  EXPECT_EQ(Find("<good@relay.test>"), Found('0', 1));
  FakeClock::Advance(60 * kSecond);
  EXPECT_EQ(Find("<good@relay.test>"), Found('-', 1));
  EXPECT_EQ(orvik_->rcptlist_count(), 0);
}

TEST_F(OrvikCacheTest, BadSettingsAreNamedOnStandardErrorAndKeepTheirDefaults) {
  ::testing::internal::CaptureStderr();
  Load("[Verify]\nCacheAcceptSeconds=-1\nPort=smtp\n");
  // The first export call, and so the moment the settings are read and the complaints are written;
  // the capture has to span it.
  orvik_->Add("<good@relay.test>", '0');
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvik: vorlyn.ini [Verify] Port value \"smtp\" refused: allowed is 1 to 65535; "
            "using the default\n"
            "orvik: vorlyn.ini [Verify] CacheAcceptSeconds value \"-1\" refused: allowed is 0 to "
            "2592000 seconds; using the default\n");
  // The refused -1 left the 24-hour default in force: the entry is still there 1 ms before that
  // ends.
  FakeClock::Advance(24 * 60 * kMinute - 1);
  EXPECT_EQ(Find("<good@relay.test>"), Found('0', 0));
}

// checkaddress stores its own answer: the caller finds it with CacheCheck at once, also an
// answer that the caller does not store, which lives CacheUnclearSeconds.
TEST(OrvikExportsTest, EveryAnswerOfTheServerIsCached) {
  // The scripts lead to the four kinds of verdict: 421 gives '0', 501 gives '8', an RCPT reply of
  // 554 gives '1' and one of 450 gives '7'. The last two, and a server that closes at once, are
  // kept for only a minute, or for as long as CacheUnclearSeconds says.
  struct Case {
    const char* name;
    std::vector<testing::ResponderStep> script;
    const char* ini;
    char want;
    uint64_t lifetime;
  } cases[] = {
      {"known", {Say("220 mx"), Say("421 Closing connection")}, "", '0', 24 * 60 * kMinute},
      {"unknown", {Say("220 mx"), Say("501 Closing connection")}, "", '8', 30 * kMinute},
      {"unclear, twice asked",
       {Say("220 mx"), Say("250 mx"), Say("250 OK"), Say("554 Transaction failed"),
        Say("221 Bye")},
       "",
       '1',
       kMinute},
      {"a temporary refusal",
       {Say("220 mx"), Say("250 mx"), Say("250 OK"), Say("450 4.2.1 Mailbox busy"),
        Say("221 Bye")},
       "",
       '7',
       kMinute},
      {"unclear, lifetime from the settings",
       {Say("220 mx"), Say("250 mx"), Say("250 OK"), Say("554 Transaction failed"),
        Say("221 Bye")},
       "CacheUnclearSeconds=5\n",
       '1',
       5 * kSecond},
      {"the server cannot be reached", {Close()}, "", '1', kMinute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpResponder responder(c.script);
    TestHost host;
    FakeClock::SetTicks(50 * kMinute);
    host.work_dir().Write("vorlyn.ini", VerifySection(responder.port(), c.ini));
    OrvikLibrary orvik(host);
    ASSERT_TRUE(orvik.ok());
    ::testing::internal::CaptureStderr();
    // The export returns a number and the cache holds a character; the codes here have one digit,
    // so the first character of the number is the verdict.
    EXPECT_EQ(std::to_string(orvik.Check(kServer, "<x@relay.test>"))[0], c.want);
    ::testing::internal::GetCapturedStderr();
    int16_t removed = -1;
    // Asked with a capital X, although it was stored in lower case: both must lead to the same
    // entry.
    EXPECT_EQ(orvik.Find("<X@relay.test>", &removed), c.want);
    // Tests both sides of the limit: for a minute, found at 59999 ms and gone at 60000. The fake
    // clock stands still during the dialogue, so the entry's age is exact.
    FakeClock::Advance(c.lifetime - 1);
    EXPECT_EQ(orvik.Find("<x@relay.test>", &removed), c.want);
    FakeClock::Advance(1);
    EXPECT_EQ(orvik.Find("<x@relay.test>", &removed), '-');
    EXPECT_EQ(removed, 1);
  }
}

TEST_F(OrvikCacheTest, ShortTextsEndAtTheirLength) {
  Load("");
  // The length byte says 14, the size of the bracketed address, and the bytes after that must not
  // become part of the key.
  const std::string padded = testing::ShortText("<x@relay.test>") + "GARBAGE";
  orvik_->add_to_rcptlist(testing::Bytes(padded), '8');
  EXPECT_EQ(Find("<x@relay.test>"), Found('8', 0));
  EXPECT_EQ(orvik_->rcptlist_count(), 1);
}

TEST_F(OrvikCacheTest, NullArgumentsAreHarmless) {
  Load("");
  // Nothing is stored yet, so this is a miss, and the two missing output pointers must simply be
  // skipped.
  EXPECT_EQ(orvik_->cache_check(nullptr, nullptr, nullptr), 0);
  orvik_->add_to_rcptlist(nullptr, '8');  // stored under the empty address
  int16_t removed = -1;
  // A null address reads as an empty text, the same key as in the line above, so this is a hit
  // even with no place to put the verdict.
  EXPECT_EQ(orvik_->cache_check(nullptr, nullptr, &removed), 1);
  EXPECT_EQ(removed, 0);
  ::testing::internal::CaptureStderr();
  // Without a server or an address there is nobody to ask, and the answer is 1, as for a server
  // that gives none.
  EXPECT_EQ(orvik_->check_address(nullptr, nullptr), 1);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vorlyn::orvik
