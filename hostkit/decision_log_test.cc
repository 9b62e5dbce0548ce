/*
 * Checks the decision ring, its reference codes, filters and file through the log's public calls.
 * Refusal() builds a full decision, a test changes the fields it cares about, records it, and
 * reads it back through All(), Query(), LastBlacklisting() or a second log opened on the same
 * path. Times are mostly small made-up numbers that also identify the decision, so expectations
 * compare times rather than whole records. Tests that need a file make their own work directory,
 * and no log is shared between tests.
 */
#include "hostkit/decision_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "tests/testing/work_dir.h"

namespace vorlyn::hostkit {
namespace {

// Leaves seq and ref at their defaults, since Record() stamps them. The HELO name and reply are
// the same for every decision made here, and the text filter cases rely on that to match all three
// of theirs.
Decision Refusal(int64_t time_ms, std::string client, std::string rule) {
  Decision d;
  d.time_ms = time_ms;
  d.kind = "refuse";
  d.stage = "rcpt";
  d.client = std::move(client);
  d.helo = "mail.example.org";
  d.sender = "<a@example.org>";
  d.recipients = {"<nobody@example.com>"};
  d.rule = std::move(rule);
  d.reply = "550 5.1.1 No such user here";
  return d;
}

// A missing file counts as 0, so the sizes of path and path.1 can be added whether or not a
// rotation has happened.
off_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

TEST(DecisionLogTest, TheRingKeepsTheNewestUpToItsCapacity) {
  // want is the smaller of capacity and records. With {3, 10, 3} the times 0 to 9 go in and 7, 8,
  // 9 stay, so the front is 10 - 3 = 7 and the back is 9.
  struct Case {
    size_t capacity;
    int records;
    size_t want;
  } cases[] = {{0, 5, 0}, {1, 5, 1}, {3, 2, 2}, {3, 3, 3}, {3, 10, 3}};
  for (const Case& c : cases) {
    DecisionLog log(c.capacity);
    for (int i = 0; i < c.records; ++i) log.Record(Refusal(i, "192.0.2." + std::to_string(i), "r"));
    EXPECT_EQ(log.size(), c.want) << c.capacity << "/" << c.records;
    const auto all = log.All();
    // Capacity 0 keeps nothing, and back() or front() of an empty vector is undefined.
    if (!all.empty()) {
      EXPECT_EQ(all.back().time_ms, c.records - 1) << "the newest stays";
    }
    if (c.want > 0) {
      EXPECT_EQ(all.front().time_ms, c.records - static_cast<int>(c.want));
    }
  }
}

TEST(DecisionLogTest, ReferencesAreDistinctAndReadAsTyped) {
  // The code read back as a number: every one of 2^20 comes once.
  std::vector<bool> seen(size_t{1} << 20);
  size_t distinct = 0;
  for (uint32_t seq = 0; seq < (1u << 20); ++seq) {
    // Four digits of 5 bits each give a number below 32^4 = 2^20, so it fits as an index into
    // seen; "0010" reads as 32.
    uint32_t n = 0;
    for (char c : DecisionLog::RefFor(seq)) {
      n = n * 32 + static_cast<uint32_t>(std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(c));
    }
    if (!seen[n]) ++distinct;
    seen[n] = true;
  }
  // As many different codes as sequence numbers means that no code is left out and none comes
  // twice.
  EXPECT_EQ(distinct, size_t{1} << 20);
  EXPECT_EQ(DecisionLog::RefFor(1u << 20), DecisionLog::RefFor(0)) << "the codes wrap";
  EXPECT_NE(DecisionLog::RefFor(0).substr(0, 2), DecisionLog::RefFor(1).substr(0, 2))
      << "consecutive codes do not look alike";
  struct Case {
    const char* typed;
    const char* want;
  } cases[] = {{"7KQ2", "7KQ2"}, {"7kq2", "7KQ2"}, {"ref 7KQ2", "7KQ2"}, {"1lIo", "1110"},
               {"7KQ", ""},      {"7KQ2X", ""},    {"7KU2", ""},         {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(DecisionLog::NormalizeRef(c.typed), c.want) << c.typed;
}

TEST(DecisionLogTest, FiltersFindTheirDecisions) {
  DecisionLog log(100);
  log.Record(Refusal(1000, "192.0.2.1", "No such mailbox - RCPT rejected"));
  // At HELO neither sender nor recipients are known. Clearing them also keeps this decision out of
  // the sender and recipient cases.
  Decision helo = Refusal(2000, "192.0.2.2", "Forged greeting");
  helo.kind = "drop";
  helo.stage = "helo";
  helo.recipients.clear();
  helo.sender.clear();
  const std::string helo_ref = log.Record(helo);
  Decision observed = Refusal(3000, "198.51.100.7", "Blacklist hit");
  observed.kind = "observe";
  observed.observed = true;
  observed.sender = "<Spam@Bulk.example>";
  observed.recipients = {"<x@example.com>", "<postmaster@example.com>"};
  log.Record(observed);

  // Returns the times of the matches, not their references, in the order Query() gives them.
  const auto refs = [&log](DecisionFilter f) {
    std::vector<int64_t> times;
    for (const Decision& d : log.Query(f).decisions) times.push_back(d.time_ms);
    return times;
  };
  // Lets a table row set just one field of an otherwise default filter. It runs while the table is
  // built, so helo_ref must have been recorded before.
  const auto F = [](const auto& set) {
    DecisionFilter f;
    set(f);
    return f;
  };
  // "192.0.2." finds two clients because texts match as parts, while "dro" finds nothing because a
  // kind must match whole. Both time bounds include 2000 itself.
  struct Case {
    const char* name;
    DecisionFilter filter;
    std::vector<int64_t> want;  // newest first
  } cases[] = {
      {"all", {}, {3000, 2000, 1000}},
      {"client", F([&](DecisionFilter& f) { f.client = "192.0.2.2"; }), {2000}},
      {"client part", F([&](DecisionFilter& f) { f.client = "192.0.2."; }), {2000, 1000}},
      {"sender, any case", F([&](DecisionFilter& f) { f.sender = "spam@bulk"; }), {3000}},
      {"recipient", F([&](DecisionFilter& f) { f.recipient = "postmaster"; }), {3000}},
      {"rule", F([&](DecisionFilter& f) { f.rule = "mailbox"; }), {1000}},
      {"kind", F([&](DecisionFilter& f) { f.kind = "drop"; }), {2000}},
      {"kind is whole", F([&](DecisionFilter& f) { f.kind = "dro"; }), {}},
      {"from", F([&](DecisionFilter& f) { f.from_ms = 2000; }), {3000, 2000}},
      {"to", F([&](DecisionFilter& f) { f.to_ms = 2000; }), {2000, 1000}},
      {"text in the reply", F([&](DecisionFilter& f) { f.text = "no such user"; }), {3000, 2000, 1000}},
      {"text in the HELO", F([&](DecisionFilter& f) { f.text = "mail.example"; }), {3000, 2000, 1000}},
      {"reference", F([&](DecisionFilter& f) { f.text = helo_ref; }), {2000}},
      {"reference as quoted", F([&](DecisionFilter& f) { f.text = "ref " + helo_ref; }), {2000}},
      {"limit", F([&](DecisionFilter& f) { f.limit = 1; }), {3000}},
  };
  for (const Case& c : cases) EXPECT_EQ(refs(c.filter), c.want) << c.name;
  // matched counts all three although the limit lets only one through.
  EXPECT_EQ(log.Query(F([&](DecisionFilter& f) { f.limit = 1; })).matched, 3u);
}

TEST(DecisionLogTest, TheFileSurvivesARestartAndStaysBounded) {
  testing::WorkDir dir;
  const std::string path = dir.path() + "/decisions.log";
  std::string first_ref;
  {
    // The inner scope destroys this log before the second one opens the same path, as a restart
    // would.
    DecisionLog log(4);
    size_t skipped = 0;
    std::string error;
    ASSERT_TRUE(log.Open(path, &skipped, &error)) << error;
    for (int i = 0; i < 10; ++i) {
      // Tabs part the fields and line ends part the lines of the file, so this rule comes back
      // intact only if both, and the backslash, are escaped.
      Decision d = Refusal(i, "192.0.2.1", "rule\twith a tab\nand a line end \\ and more");
      d.blacklisted = i == 9;
      const std::string ref = log.Record(d);
      if (i == 0) first_ref = ref;
    }
  }
  DecisionLog log(4);
  size_t skipped = 0;
  std::string error;
  ASSERT_TRUE(log.Open(path, &skipped, &error)) << error;
  EXPECT_EQ(skipped, 0u);
  const auto all = log.All();
  ASSERT_EQ(all.size(), 4u);
  // Times 0 to 9 were written in files of 4 lines, so path holds 8 and 9 and path.1 holds 4 to 7.
  // The newest four are therefore 6 to 9, taken from both files.
  EXPECT_EQ(all.front().time_ms, 6);
  EXPECT_EQ(all.back().rule, "rule\twith a tab\nand a line end \\ and more");
  EXPECT_TRUE(all.back().blacklisted);
  EXPECT_FALSE(all.front().blacklisted);
  EXPECT_EQ(all.back().recipients, std::vector<std::string>{"<nobody@example.com>"});
  // The sequence goes on where it stopped: no reference comes twice.
  const std::string next = log.Record(Refusal(10, "192.0.2.1", "r"));
  // The ten decisions used sequence numbers 0 to 9.
  EXPECT_EQ(next, DecisionLog::RefFor(10));
  EXPECT_NE(next, first_ref);
  Decision found;
  ASSERT_TRUE(log.LastBlacklisting("192.0.2.1", &found));
  EXPECT_EQ(found.time_ms, 9);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 0037 takes in write and execute for the group and every bit for others; group read
  // may be set.
  EXPECT_EQ(st.st_mode & 0037, 0u) << "no group write, nothing for others";
  // Two files of at most 4 lines each.
  EXPECT_LE(dir.Read(path).size() + dir.Read(path + ".1").size(), 8 * 200u);
}

TEST(DecisionLogTest, BadLinesAreSkippedAndFieldsCut) {
  testing::WorkDir dir;
  const std::string path = dir.path() + "/decisions.log";
  Decision good = Refusal(5, "192.0.2.9", "r");
  // Encode() is called directly here, without Record(), so the sequence number has to be set by
  // hand.
  good.seq = 41;
  dir.Write(path, "garbage\n2\t1\t2\trefuse\t-\tx\tx\tx\tx\tx\tx\n" + DecisionLog::Encode(good) +
                      "\n1\tbad\\q\t0\trefuse\t-\tx\tx\tx\tx\tx\tx\n");
  DecisionLog log(10);
  size_t skipped = 0;
  std::string error;
  ASSERT_TRUE(log.Open(path, &skipped, &error)) << error;
  // The good line stands between the bad ones, so a bad line must neither end the reading nor
  // spoil its neighbour.
  EXPECT_EQ(skipped, 3u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.All()[0].ref, DecisionLog::RefFor(41));
  Decision big = Refusal(6, std::string(5000, 'c'), "r");
  big.recipients.assign(50, std::string(900, 'r'));
  // Cutting 50 recipients to 20 must keep the last one, as that is the one an RCPT refusal is
  // about.
  big.recipients.back() = "<last@example.com>";
  log.Record(big);
  const Decision kept = log.All().back();
  EXPECT_EQ(kept.client.size(), DecisionLog::kMaxField);
  EXPECT_EQ(kept.recipients.size(), DecisionLog::kMaxRecipients);
  EXPECT_EQ(kept.recipients.back(), "<last@example.com>");
  EXPECT_FALSE(log.Open(dir.path() + "/no/such/dir/file", &skipped, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(DecisionLogTest, ReconnectsOfAListedClientMakeOneDecisionAWindow) {
  DecisionLog log(100);
  // The rows build on each other. 60999 is 59999 ms after the decision at 1000 and is held back;
  // 61000 is a full window after it and counts, which also shows that a held-back decision does
  // not restart the window. 500 lies before the remembered 61000, as after a clock set back, and
  // is recorded.
  struct Case {
    int64_t time_ms;
    const char* client;
    bool recorded;
  } cases[] = {
      {1000, "192.0.2.1", true},  {1500, "192.0.2.1", false}, {1500, "192.0.2.2", true},
      {60999, "192.0.2.1", false}, {61000, "192.0.2.1", true}, {500, "192.0.2.1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!log.RecordOncePer(Refusal(c.time_ms, c.client, "listed"), 60000).empty(),
              c.recorded)
        << c.time_ms << " " << c.client;
  }
  // 10000 different clients are more than the kMaxCoalesced that may be remembered.
  for (int i = 0; i < 10000; ++i) {
    log.RecordOncePer(Refusal(0, "198.51.100." + std::to_string(i), "listed"), 60000);
  }
  EXPECT_EQ(log.size(), 100u);
}

// 100,000 refusals through a ring of the default size: what memory and disk they take.
TEST(DecisionLogTest, HundredThousandRefusalsStayWithinBounds) {
  testing::WorkDir dir;
  const std::string path = dir.path() + "/decisions.log";
  DecisionLog log(10000);
  size_t skipped = 0;
  std::string error;
  ASSERT_TRUE(log.Open(path, &skipped, &error)) << error;
  // Started after Open(), so only the recording is timed.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100000; ++i) {
    log.Record(Refusal(1767000000000 + i, "203.0.113." + std::to_string(i % 256),
                       "No such mailbox - RCPT rejected"));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  const off_t disk = FileSize(path) + FileSize(path + ".1");
  EXPECT_EQ(log.size(), 10000u);
  // Two files of 10000 lines at 200 bytes a line allow 4,000,000 bytes.
  EXPECT_LE(disk, 2 * 10000 * 200);
  EXPECT_LE(log.MemoryBytes(), size_t{10000} * 1024);
  // The time is printed but not checked, so a slow machine cannot fail the test.
  std::printf("100000 refusals, ring of 10000: %zu bytes in memory, %lld bytes on disk, %lld ms\n",
              log.MemoryBytes(), static_cast<long long>(disk), static_cast<long long>(ms));
}

}  // namespace
}  // namespace vorlyn::hostkit
