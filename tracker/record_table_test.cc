#include "tracker/record_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

#include "tracker/sweep.h"

namespace vorlyn::tracker {
namespace {

SMTPTrans Record(uint32_t flags, uint64_t stamp = 0) { return SMTPTrans{flags, 1, stamp}; }

// Every key of the model is found with its record, and no other key of the space is.
void ExpectSameAs(const RecordTable& table, const std::unordered_map<uint32_t, SMTPTrans>& model,
                  uint32_t key_space, const char* step) {
  ASSERT_EQ(table.size(), model.size()) << step;
  for (uint32_t key = 0; key < key_space; ++key) {
    const SMTPTrans* found = table.Find(key);
    auto it = model.find(key);
    if (it == model.end()) {
      ASSERT_EQ(found, nullptr) << step << ": key " << key << " found after it went";
    } else {
      ASSERT_NE(found, nullptr) << step << ": key " << key << " lost";
      ASSERT_EQ(found->Flags, it->second.Flags) << step << ": key " << key;
      ASSERT_EQ(found->TimeStamp, it->second.TimeStamp) << step << ": key " << key;
    }
  }
}

TEST(RecordTableTest, EmptyTableFindsNothingAndErasesNothing) {
  RecordTable table;
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_FALSE(table.Erase(0));
  EXPECT_EQ(table.RemoveIf([](const SMTPTrans&) { return true; }), 0u);
  EXPECT_EQ(table.capacity(), 0u) << "no array before the first record";
}

TEST(RecordTableTest, PutReplacesTheRecordOfAPresentKey) {
  RecordTable table;
  table.Put(0, Record(1));
  table.Put(0xFFFFFFFFu, Record(2));
  table.Put(0, Record(3));
  EXPECT_EQ(table.size(), 2u);
  ASSERT_NE(table.Find(0), nullptr);
  EXPECT_EQ(table.Find(0)->Flags, 3u);
  EXPECT_EQ(table.Find(0xFFFFFFFFu)->Flags, 2u);
}

// Random puts, erases and removals over a small key space, so that probes run into each other,
// clusters wrap round the end of the array and the array grows and shrinks, checked against a
// plain map after every step.
TEST(RecordTableTest, AgreesWithAMapThroughGrowthRemovalAndShrinking) {
  struct Case {
    const char* name;
    uint32_t key_space;
    uint32_t key_stride;  // ids of one shard differ by the shard count
    int steps;
    int check_every;  // steps between comparisons of the whole key space
  } const cases[] = {
      {"small table, many collisions", 12, 1, 4000, 1},
      {"ids of one shard", 300, 256, 4000, 10},
      {"large, grows and shrinks", 3000, 1, 6000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(12345);
    RecordTable table;
    std::unordered_map<uint32_t, SMTPTrans> model;
    uint64_t stamp = 0;
    for (int step = 0; step < c.steps; ++step) {
      const uint32_t key = static_cast<uint32_t>(random() % c.key_space) * c.key_stride;
      const uint32_t op = random() % 100;
      if (op < 55) {
        table.Put(key / c.key_stride, Record(key, ++stamp));
        model[key / c.key_stride] = Record(key, stamp);
      } else if (op < 97) {
        EXPECT_EQ(table.Erase(key / c.key_stride), model.erase(key / c.key_stride) == 1);
      } else {
        // Removes the records older than a random stamp.
        const uint64_t limit = stamp - random() % (stamp + 1);
        auto due = [limit](const SMTPTrans& r) { return r.TimeStamp < limit; };
        const size_t want = RemoveDue(model, due);
        ASSERT_EQ(table.RemoveIf(due), want) << "step " << step;
      }
      if (step % c.check_every == 0) ExpectSameAs(table, model, c.key_space, c.name);
      ASSERT_GE(table.capacity(), 2 * table.size()) << "more than half full";
    }
    ExpectSameAs(table, model, c.key_space, c.name);
  }
}

TEST(RecordTableTest, RemovingMostRecordsGivesMemoryBackAndKeepsTheRest) {
  RecordTable table;
  for (uint32_t key = 0; key < 10000; ++key) table.Put(key, Record(key, key % 100 == 0 ? 1 : 0));
  const size_t grown = table.capacity();
  EXPECT_EQ(table.RemoveIf([](const SMTPTrans& r) { return r.TimeStamp == 0; }), 9900u);
  EXPECT_LT(table.capacity(), grown / 8);
  for (uint32_t key = 0; key < 10000; ++key) {
    ASSERT_EQ(table.Find(key) != nullptr, key % 100 == 0) << "key " << key;
  }
}

}  // namespace
}  // namespace vorlyn::tracker
