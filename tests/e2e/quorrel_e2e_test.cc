// quorrel.so loaded from the test host's working folder and called through its exports only,
// as the plug-in calls it. The test executable's clock drives the library's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "tests/testhost/test_host.h"
#include "tests/testing/fake_clock.h"
#include "abi/quorrel_exports.h"

namespace vorlyn::testing {
namespace {

// A length byte, then the characters (at most 255 of them are counted).
std::string ShortText(const std::string& s) {
  // 255 is stored as the byte 0xFF and read back as unsigned through Bytes. The characters are not
  // cut here, so a 300-character text still carries all 300 behind a count of 255.
  return std::string(1, static_cast<char>(s.size() > 255 ? 255 : s.size())) + s;
}

// The pointer borrows the string's buffer, so the string must outlive the call that reads it.
const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// googletest builds a new fixture for each test, so records, blacklist entries and the default TTL
// do not carry over from one test to the next.
class QuorrelE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before the library loads, so ages in the tests count from a known tick.
    FakeClock::SetTicks(10'000'000);
    // A fatal failure in SetUp makes googletest skip the test body, which would otherwise call
    // through null pointers.
    ASSERT_TRUE(host_.Install(platform::LibraryFileName("quorrel")));
    lib_ = host_.Load(platform::LibraryFileName("quorrel"));
    ASSERT_TRUE(lib_.ok());
    new_trans_ = lib_.Symbol<Evt_NewTransFn>("Evt_NewTrans");
    remove_trans_ = lib_.Symbol<Evt_RemoveTransFn>("Evt_RemoveTrans");
    add_flag_ = lib_.Symbol<Evt_AddFlagFn>("Evt_AddFlag");
    check_flag_ = lib_.Symbol<Evt_CheckFlagFn>("Evt_CheckFlag");
    get_flags_ = lib_.Symbol<Evt_GetFlagsFn>("Evt_GetFlags");
    set_last_event_ = lib_.Symbol<Evt_SetLastEventFn>("Evt_SetLastEvent");
    get_last_event_ = lib_.Symbol<Evt_GetLastEventFn>("Evt_GetLastEvent");
    refresh_ = lib_.Symbol<Evt_RefreshDictionaryFn>("Evt_RefreshDictionary");
    add_to_blacklist_ = lib_.Symbol<Evt_AddToBlacklistFn>("Evt_AddToBlacklist");
    bl_check_ = lib_.Symbol<Evt_BLCheckFn>("Evt_BLCheck");
    blacklist_count_ = lib_.Symbol<Evt_BlacklistCountFn>("Evt_BlacklistCount");
    set_ttl_ = lib_.Symbol<Evt_SetTTLFn>("Evt_SetTTL");
    rebuild_ = lib_.Symbol<Evt_RebuildBlacklistFn>("Evt_RebuildBlacklist");
    matches_mask_ = lib_.Symbol<Evt_MatchesMaskFn>("Evt_MatchesMask");
    inline_decode_ = lib_.Symbol<Evt_InlineDecodeFn>("Evt_InlineDecode");
  }

  bool Matches(const std::string& text, const std::string& mask) {
    const std::string t = ShortText(text);
    const std::string m = ShortText(mask);
    // The named strings keep both buffers alive during the call. The raw byte is checked before it
    // becomes a bool, so a result of 2 is reported instead of passing for a mismatch.
    const uint8_t got = matches_mask_(Bytes(t), Bytes(m));
    EXPECT_LE(got, 1);
    return got == 1;
  }

  // Declared before lib_, which is a view into a library that this host owns.
  TestHost host_;
  LoadedLibrary lib_;
  Evt_NewTransFn new_trans_ = nullptr;
  Evt_RemoveTransFn remove_trans_ = nullptr;
  Evt_AddFlagFn add_flag_ = nullptr;
  Evt_CheckFlagFn check_flag_ = nullptr;
  Evt_GetFlagsFn get_flags_ = nullptr;
  Evt_SetLastEventFn set_last_event_ = nullptr;
  Evt_GetLastEventFn get_last_event_ = nullptr;
  Evt_RefreshDictionaryFn refresh_ = nullptr;
  Evt_AddToBlacklistFn add_to_blacklist_ = nullptr;
  Evt_BLCheckFn bl_check_ = nullptr;
  Evt_BlacklistCountFn blacklist_count_ = nullptr;
  Evt_SetTTLFn set_ttl_ = nullptr;
  Evt_RebuildBlacklistFn rebuild_ = nullptr;
  Evt_MatchesMaskFn matches_mask_ = nullptr;
  Evt_InlineDecodeFn inline_decode_ = nullptr;
};

TEST_F(QuorrelE2eTest, ConnectionRecordLivesFromSessionStartToClose) {
  new_trans_(42);
  // A new record starts with last event 1 and no flags, so a last event of 0 can stand for "no
  // record" below.
  EXPECT_EQ(get_last_event_(42), 1u);
  EXPECT_EQ(get_flags_(42), 0u);
  set_last_event_(42, 3);
  add_flag_(42, 1u << 9);
  add_flag_(42, 1u << 3);
  EXPECT_EQ(check_flag_(42, 1u << 3), 1);
  EXPECT_EQ(check_flag_(42, 1u << 4), 0);
  // Flags add up: 512 from bit 9 and 8 from bit 3 give 520.
  EXPECT_EQ(get_flags_(42), (1u << 9) | (1u << 3));
  set_last_event_(42, 258);
  // The last event comes back as its low byte: 258 is 256 + 2, so 2 is read.
  EXPECT_EQ(get_last_event_(42), 2u);
  remove_trans_(42);
  EXPECT_EQ(get_last_event_(42), 0u);
  EXPECT_EQ(get_flags_(42), 0u);
  // Without a record even a mask of all bits finds nothing.
  EXPECT_EQ(check_flag_(42, 0xFFFFFFFF), 0);
}

TEST_F(QuorrelE2eTest, RefreshDictionaryRemovesRecordsOlderThanThirtyMinutes) {
  new_trans_(1);
  FakeClock::Advance(1);
  new_trans_(2);
  FakeClock::Advance(1'800'000);  // record 1 is 1,800,001 ms old, record 2 exactly 1,800,000
  // The return value is the number of records removed. The age must exceed 1,800,000 ms, so record
  // 1 goes and record 2 stays.
  EXPECT_EQ(refresh_(), 1);
  EXPECT_EQ(get_last_event_(1), 0u);
  EXPECT_EQ(get_last_event_(2), 1u);
  FakeClock::Advance(1);
  // One more millisecond takes record 2 over the limit; the next call finds an empty table and
  // returns 0.
  EXPECT_EQ(refresh_(), 1);
  EXPECT_EQ(refresh_(), 0);
}

TEST_F(QuorrelE2eTest, BlacklistEntryOutlivesItsTtlUntilASweep) {
  set_ttl_(7'200'000);
  add_to_blacklist_(0xC0A80001, 0);          // default TTL read now: 2 hours
  add_to_blacklist_(0xC0A80002, 1'800'000);  // 30 minutes
  set_ttl_(60'000);                          // later changes leave stored entries alone
  EXPECT_EQ(blacklist_count_(), 2);

  FakeClock::Advance(7'200'000);
  EXPECT_EQ(bl_check_(0xC0A80002), 1);  // long expired, still refused without a sweep
  // A sweep returns how many entries it removed. Had the later default of 60,000 reached the
  // stored entries, both would be expired here and the result would be 2.
  EXPECT_EQ(rebuild_(0), 1);
  EXPECT_EQ(bl_check_(0xC0A80002), 0);
  EXPECT_EQ(bl_check_(0xC0A80001), 1);  // aged exactly its TTL
  FakeClock::Advance(1);
  // At 7,200,001 ms the first entry is past its two hours.
  EXPECT_EQ(rebuild_(0), 1);
  EXPECT_EQ(blacklist_count_(), 0);
}

TEST_F(QuorrelE2eTest, ResetClearsTheWholeBlacklist) {
  for (uint32_t key = 1; key <= 10; ++key) add_to_blacklist_(key, 0);
  EXPECT_EQ(rebuild_(0), 0);
  // A non-zero argument empties the list whatever the ages, yet returns 0, so the count has to be
  // checked separately.
  EXPECT_EQ(rebuild_(1), 0);
  EXPECT_EQ(blacklist_count_(), 0);
  EXPECT_EQ(bl_check_(5), 0);
}

TEST_F(QuorrelE2eTest, MatchesMaskReadsLengthPrefixedTexts) {
  // ASCII letters match without regard to case, and ? stands for one character.
  EXPECT_TRUE(Matches("abc", "A?C"));
  EXPECT_FALSE(Matches("abc", "a[!b]c"));
  EXPECT_TRUE(Matches("abc", "a[a-c]c"));
  // The mask must cover the whole text; a matching start is not enough.
  EXPECT_FALSE(Matches("abc", "ab"));
  EXPECT_TRUE(Matches("abc", "a*"));
  EXPECT_TRUE(Matches("JOE@EXAMPLE.COM", "*@EXAMPLE.COM"));
  // A set without its closing bracket does not match.
  EXPECT_FALSE(Matches("x", "[a"));
  // A single star would match this text, but a run of 31 is refused.
  EXPECT_FALSE(Matches("x", std::string(31, '*')));
  // Windows-1252 letters outside ASCII compare exactly.
  EXPECT_TRUE(Matches("caf\xE9", "caf\xE9"));
  // E9 and C9 are the small and capital form of one letter. The ASCII part would match by itself,
  // so the last byte decides.
  EXPECT_FALSE(Matches("caf\xE9", "CAF\xC9"));

  // Only the counted characters take part: what follows the length is not read as text.
  const std::string text = std::string(
      "\x03"
      "abcdef",
      7);
  // The literal is split after \x03 because a hex escape swallows all hex digits that follow, and
  // a, b and c are hex digits.
  const std::string mask = std::string(
      "\x03"
      "abc",
      4);
  // With a count of 3 the text is "abc"; reading on into "def" would make the match fail.
  EXPECT_EQ(matches_mask_(Bytes(text), Bytes(mask)), 1);
  const std::string empty(1, '\0');
  // A star also matches no characters at all. The temporary mask lives until the end of the full
  // expression, long enough for the call.
  EXPECT_EQ(matches_mask_(Bytes(empty), Bytes(ShortText("*"))), 1);
  EXPECT_EQ(matches_mask_(Bytes(empty), Bytes(empty)), 1);

  // A 300-character address arrives cut to its first 255 characters.
  const std::string address = std::string(250, 'a') + "@b.example" + std::string(40, 'z');
  // The address is 250 + 10 + 40 characters long. The first 255 are the 250 letters and "@b.ex",
  // so the text ends in x and "*z" fails although the uncut address ends in z.
  EXPECT_TRUE(Matches(address, std::string(250, 'a') + "@b.ex"));
  EXPECT_FALSE(Matches(address, "*z"));
}

TEST_F(QuorrelE2eTest, InlineDecodeReturnsTheLineInTheCodePage) {
  EXPECT_STREQ(inline_decode_("Subject: no encoded word"), "Subject: no encoded word");
  // The charset name is accepted in either case. The UTF-8 pair C3 BC becomes the single byte FC,
  // and C3 9F becomes DF.
  EXPECT_STREQ(inline_decode_("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= =?utf-8?B?IGF1cyBLw7ZsbiDimIM=?="),
               "Gr\xFC\xDF"
               "e aus K\xF6ln ?");
  // A word in an unknown charset stays as it was written.
  EXPECT_STREQ(inline_decode_("=?x-unknown?Q?a?="), "=?x-unknown?Q?a?=");
  EXPECT_STREQ(inline_decode_(""), "");

  // 100,009 characters must come back whole, so the result may not be cut to a fixed buffer size.
  const std::string long_line = "Subject: " + std::string(100'000, 'y');
  EXPECT_EQ(std::string(inline_decode_(long_line.c_str())), long_line);
}

TEST_F(QuorrelE2eTest, InlineDecodeResultIsPrivateToTheCallingThread) {
  // The pointer is held while another thread decodes; with a shared buffer it would then read
  // "other thread". An underscore in Q encoding stands for a space.
  const char* mine = inline_decode_("=?utf-8?Q?main_thread?=");
  std::string other;
  // The result is copied inside the thread, since its buffer belongs to that thread and may end
  // with it.
  std::thread([&] { other = inline_decode_("=?utf-8?Q?other_thread?="); }).join();
  EXPECT_STREQ(mine, "main thread");
  EXPECT_EQ(other, "other thread");
}

TEST(QuorrelReloadTest, EachLoadStartsWithEmptyTables) {
  // The host goes out of scope at the end of each pass and unloads the library. The second pass is
  // the real check: tables that survived would show last event 1 and count 1.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    TestHost host;
    ASSERT_TRUE(host.Install(platform::LibraryFileName("quorrel")));
    LoadedLibrary lib = host.Load(platform::LibraryFileName("quorrel"));
    ASSERT_TRUE(lib.ok());
    auto get_last_event = lib.Symbol<Evt_GetLastEventFn>("Evt_GetLastEvent");
    auto count = lib.Symbol<Evt_BlacklistCountFn>("Evt_BlacklistCount");
    EXPECT_EQ(get_last_event(42), 0u);
    EXPECT_EQ(count(), 0);
    // Left behind when this host unloads the library.
    lib.Symbol<Evt_NewTransFn>("Evt_NewTrans")(42);
    lib.Symbol<Evt_AddToBlacklistFn>("Evt_AddToBlacklist")(7, 0);
    EXPECT_EQ(get_last_event(42), 1u);
    EXPECT_EQ(count(), 1);
    // Decoding, on this thread and on one that has ended, must not keep the library loaded.
    auto decode = lib.Symbol<Evt_InlineDecodeFn>("Evt_InlineDecode");
    EXPECT_STREQ(decode("=?utf-8?Q?a?="), "a");
    // Joined before the host ends, because the thread runs code inside the library.
    std::thread([decode] { decode("=?utf-8?Q?b?="); }).join();
  }
}

}  // namespace
}  // namespace vorlyn::testing
