/*
 * Feeds HistoryStore running totals and reads the growth back through Range, so expected numbers
 * are differences between records, not the totals themselves. The first Record on a store only
 * sets the starting point, so tests that want counts from Record call it at least twice. Names
 * gives the series the names s0 to s8, and the file texts refer to series by those names. Minutes
 * are fixed offsets from kStart instead of the current time, which keeps the ring slots and step
 * borders the same on each run.
 */
#include "admin/history_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/testing/work_dir.h"

namespace vorlyn::admin {
namespace {

using Counts = HistoryStore::Counts;
// Expected sums rely on kStart opening a 10-minute step; a value in the middle of a step would
// move some records into a neighbouring step and change the sums.
constexpr int64_t kStart = 29'000'000;  // a minute in 2025, a multiple of 10

std::array<std::string, HistoryStore::kSeries> Names() {
  std::array<std::string, HistoryStore::kSeries> names;
  for (size_t s = 0; s < names.size(); ++s) names[s] = "s" + std::to_string(s);
  return names;
}
// Sets the totals of series 0 and 1; the other series stay at 0 and so never show growth.
Counts Of(int64_t first, int64_t second = 0) {
  Counts c{};
  c[0] = first;
  c[1] = second;
  return c;
}

struct Record {
  int64_t minute;
  int64_t total;  // of series 0
};

// Each case replays its records into a new store and checks where the window starts as well as its
// sums. In the falling case, totals 5, 2, 6 give 0, 0, 4: the drop to 2 counts nothing and becomes
// the new base. With 5-minute steps, growth of 1 and 2 falls in the first step and 7 in the
// second. The 180-minute window ends at kStart + 30, the end of the 10-minute step that holds now,
// so its first minute is not a multiple of 180 from kStart.
TEST(HistoryStoreTest, GrowthPerStepOverEachRange) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    int64_t now, step, steps;
    int64_t want_first, want_step;
    std::vector<int64_t> want;  // series 0 per step
  } cases[] = {
      {"first record only sets the start", {{kStart, 50}}, kStart, 1, 3, kStart - 2, 1, {0, 0, 0}},
      {"growth to the minute it is seen in",
       {{kStart, 5}, {kStart + 1, 8}, {kStart + 1, 9}, {kStart + 3, 10}},
       kStart + 3, 1, 4, kStart, 1, {0, 4, 0, 1}},
      {"a total that fell restarts the count",
       {{kStart, 5}, {kStart + 1, 2}, {kStart + 2, 6}}, kStart + 2, 1, 3, kStart, 1, {0, 0, 4}},
      {"steps of 5 minutes sum their minutes",
       {{kStart, 0}, {kStart + 1, 1}, {kStart + 4, 3}, {kStart + 6, 10}},
       kStart + 9, 5, 2, kStart, 5, {3, 7}},
      {"beyond 7 days from the 10-minute ring",
       {{kStart, 0}, {kStart + 3, 2}, {kStart + 12, 5}, {kStart + 25, 6}},
       kStart + 25, 180, 60, kStart + 30 - 180 * 60, 180, {}},
      {"minutes older than 7 days are gone from the minutes",
       {{kStart, 0}, {kStart + 1, 7}, {kStart + 1 + HistoryStore::kFineMinutes, 8}},
       kStart + 1 + HistoryStore::kFineMinutes, 1, HistoryStore::kFineMinutes,
       kStart + 2, 1, {}},
  };
  for (const Case& c : cases) {
    HistoryStore store(Names());
    for (const Record& r : c.records) store.Record(r.minute, Of(r.total));
    const HistoryStore::Window w = store.Range(c.now, c.step, c.steps);
    EXPECT_EQ(w.first, c.want_first) << c.name;
    EXPECT_EQ(w.step, c.want_step) << c.name;
    ASSERT_EQ(w.values.size(), static_cast<size_t>(c.steps)) << c.name;
    // An empty want means that only the start, step and number of values are compared, for windows
    // too long to write out.
    if (!c.want.empty()) {
      std::vector<int64_t> got;
      for (const Counts& v : w.values) got.push_back(v[0]);
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(HistoryStoreTest, TenMinuteRingKeeps90Days) {
  HistoryStore store(Names());
  store.Record(kStart, Of(0));
  store.Record(kStart + 3, Of(2));   // step kStart
  store.Record(kStart + 12, Of(5));  // step kStart + 10
  // A week and a day later the minutes are gone, the 10-minute steps are not.
  const int64_t now = kStart + HistoryStore::kFineMinutes + 1440;
  // This asks for 11,520 / 10 + 1 = 1,153 steps, 11,530 minutes in all. That is longer than the
  // 10,080 minutes of the fine ring, so the answer has to come from the 10-minute ring, and its
  // first step is kStart.
  const HistoryStore::Window w = store.Range(now, 10, (now - kStart) / 10 + 1);
  int64_t sum = 0;
  for (const Counts& v : w.values) sum += v[0];
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(w.values[0][0], 2) << "first step holds kStart";
  // 90 days on, the step's slot is reused and the old counts no longer show.
  HistoryStore later(Names());
  later.Record(kStart, Of(0));
  later.Record(kStart + 3, Of(2));
  // 12,960 slots of 10 minutes are 129,600 minutes, so this record falls in the slot that held
  // step kStart. The total goes from 2 to 3, which leaves a growth of 1 as the expected sum.
  later.Record(kStart + 3 + HistoryStore::kCoarseSlots * 10, Of(3));
  const HistoryStore::Window all =
      later.Range(kStart + 3 + HistoryStore::kCoarseSlots * 10, 10, HistoryStore::kCoarseSlots);
  sum = 0;
  for (const Counts& v : all.values) sum += v[0];
  EXPECT_EQ(sum, 1);
}

// A record that arrives with an earlier minute has growth of its own, here 9 - 3 = 6, but it must
// not replace the 3 already held for the later minute in the shared slot.
TEST(HistoryStoreTest, ClockGoingBackDoesNotOverwriteLaterSlots) {
  HistoryStore store(Names());
  store.Record(kStart, Of(0));
  store.Record(kStart + 5, Of(3));
  store.Record(kStart + 5 - HistoryStore::kFineMinutes, Of(9));  // same slot, earlier minute
  EXPECT_EQ(store.Range(kStart + 5, 1, 1).values[0][0], 3);
}

TEST(HistoryStoreTest, SavedAndLoadedByName) {
  testing::WorkDir dir;
  const std::string path = dir.path() + "/admin.history";
  HistoryStore store(Names());
  store.Record(kStart, Of(0, 0));
  store.Record(kStart + 1, Of(4, 2));
  std::string error;
  ASSERT_TRUE(store.Save(path, &error)) << error;
  HistoryStore loaded(Names());
  ASSERT_TRUE(loaded.Load(path, &error)) << error;
  EXPECT_EQ(loaded.Range(kStart + 1, 1, 1).values[0], Of(4, 2));
  // Ten minutes ending with kStart + 9 begin at kStart, so they include the growth recorded at
  // kStart + 1.
  EXPECT_EQ(loaded.Range(kStart + 9, 10, 1).values[0], Of(4, 2)) << "the 10-minute step";
  // Another build's series: matched by name, the unknown left out.
  auto renamed = Names();
  renamed[0] = "other";
  HistoryStore other(renamed);
  ASSERT_TRUE(other.Load(path, &error)) << error;
  // Series 0 is now called "other", which the file lacks, so it stays 0; the file's s0 has no
  // taker and is dropped, while s1 still brings its 2.
  EXPECT_EQ(other.Range(kStart + 1, 1, 1).values[0], Of(0, 2));
  // A missing file is an empty history.
  HistoryStore none(Names());
  EXPECT_TRUE(none.Load(dir.path() + "/none", &error));
}

TEST(HistoryStoreTest, BrokenFilesAreRefusedWhole) {
  const std::string head = "vorlyn-history 1\nseries s0 s1\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"not a history", "hello\n", "line 1: not a history file"},
      {"empty", "", "empty file"},
      {"unknown line", head + "x 1 2 3\n", "line 3: unknown kind of line"},
      {"too few values", head + "m 29000000 1\n", "line 3: wrong number of values"},
      {"negative value", head + "m 29000000 1 -2\n", "line 3: bad value"},
      {"bad time", head + "t x 1 2\n", "line 3: bad time"},
      {"huge number", head + "m 29000000 1 99999999999999999999999\n", "line 3: bad value"},
      {"beyond any minute", head + "m 29000000 1 9223372036854775807\n", "line 3: bad value"},
  };
  for (const Case& c : cases) {
    HistoryStore store(Names());
    store.Record(kStart, Of(0));
    // The second record at the same minute grows series 0 by 1. That 1 must survive each failed
    // Parse, which shows that a refused text leaves the earlier history in place.
    store.Record(kStart, Of(1));
    std::string error;
    EXPECT_FALSE(store.Parse(c.text, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(store.Range(kStart, 1, 1).values[0][0], 1) << c.name << ": nothing taken";
  }
}

// 100,000 refusals a minute for more than 90 days: the file stays within its bound.
TEST(HistoryStoreTest, FileStaysBoundedUnderLoad) {
  HistoryStore store(Names());
  int64_t total = 0;
  // The extra 1,000 minutes push both rings past their capacity, so old slots are reused and the
  // file is at its longest.
  const int64_t minutes = HistoryStore::kCoarseSlots * 10 + 1000;
  for (int64_t m = 0; m < minutes; ++m) {
    total += 100'000;
    Counts c;
    c.fill(total);
    store.Record(kStart + m, c);
  }
  const std::string text = store.Serialize();
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // Two head lines, 10,080 minute lines and 12,960 step lines make 23,042, although 130,600
  // minutes were recorded.
  EXPECT_EQ(lines, 2 + HistoryStore::kFineMinutes + HistoryStore::kCoarseSlots);
  EXPECT_LT(text.size(), 4u * 1024 * 1024);
}

}  // namespace
}  // namespace vorlyn::admin

namespace vorlyn::admin {
namespace {

// The first line is a valid head, so the refusal has to come from the size and not from the
// content.
TEST(HistoryStoreTest, AFileTooLargeToBeAHistoryIsNotRead) {
  testing::WorkDir dir;
  const std::string path = dir.path() + "/admin.history";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("vorlyn-history 1\n", f);
    std::fseek(f, 64L * 1024 * 1024, SEEK_SET);  // sparse: 64 MB without the disk
    std::fputc('\n', f);
    std::fclose(f);
  }
  HistoryStore store(Names());
  std::string error;
  EXPECT_FALSE(store.Load(path, &error));
  EXPECT_EQ(error, path + ": larger than a history can be");
}

}  // namespace
}  // namespace vorlyn::admin
