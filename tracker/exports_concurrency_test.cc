// Several threads call every export at once, sweeps and clears included, through the real C
// wrappers. Run under ThreadSanitizer it shows the tables' locking; in every build it checks
// that each thread sees its own records and its own decoded text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/fake_clock.h"
#include "abi/quorrel_exports.h"

extern "C" {
void Evt_NewTrans(uint32_t key);
void Evt_RemoveTrans(uint32_t key);
void Evt_AddFlag(uint32_t key, uint32_t flag);
uint8_t Evt_CheckFlag(uint32_t key, uint32_t mask);
uint32_t Evt_GetFlags(uint32_t key);
void Evt_SetLastEvent(uint32_t key, int32_t event);
uint32_t Evt_GetLastEvent(uint32_t key);
uint16_t Evt_RefreshDictionary(void);
void Evt_AddToBlacklist(uint32_t key, uint32_t ttl);
uint8_t Evt_BLCheck(uint32_t key);
uint16_t Evt_BlacklistCount(void);
void Evt_SetTTL(uint32_t ttl);
uint16_t Evt_RebuildBlacklist(uint8_t clear_all);
uint8_t Evt_MatchesMask(const unsigned char* text, const unsigned char* mask);
const char* Evt_InlineDecode(const char* line);
}

namespace {

using vorlyn::testing::FakeClock;

std::string ShortText(const std::string& s) {
  return std::string(1, static_cast<char>(s.size())) + s;
}

TEST(TrackerConcurrencyTest, ThreadsMixingEveryExportSeeTheirOwnResults) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};

  // Sweeps, clears and clock movement on one more thread. Records never get 30 minutes old,
  // so the sweeps must leave the workers' records alone.
  const uint64_t start = FakeClock::Ticks();
  std::thread sweeper([&] {
    while (!stop.load()) {
      if (FakeClock::Ticks() - start < 600'000) FakeClock::Advance(1);
      Evt_RefreshDictionary();
      Evt_RebuildBlacklist(0);
      Evt_RebuildBlacklist(1);
      Evt_SetTTL(60'000);
      Evt_BlacklistCount();
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // Built by appending: GCC 12 at -O3 reports a false -Wrestrict inside the library's
      // operator+ for a literal in front of a temporary string.
      const std::string number = std::to_string(t);
      const std::string text = ShortText(std::string("user").append(number).append("@example.com"));
      const std::string mask = ShortText("*@EXAMPLE.COM");
      const std::string line = std::string("=?utf-8?Q?t").append(number).append("_caf=C3=A9?=");
      const std::string want_decoded = std::string("t").append(number).append(" caf\xE9");
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t key = static_cast<uint32_t>(t * 1'000'000 + i);
        Evt_NewTrans(key);
        Evt_AddFlag(key, 1u << (i % 14));
        Evt_SetLastEvent(key, 6);
        if (!Evt_CheckFlag(key, 1u << (i % 14)) || Evt_GetFlags(key) != 1u << (i % 14) ||
            Evt_GetLastEvent(key) != 6) {
          ++failures;
        }
        Evt_RemoveTrans(key);
        if (Evt_GetLastEvent(key) != 0) ++failures;

        Evt_AddToBlacklist(key, i % 2 == 0 ? 0 : 1'800'000);
        Evt_BLCheck(key);  // a concurrent clear may already have removed it

        if (Evt_MatchesMask(reinterpret_cast<const unsigned char*>(text.data()),
                            reinterpret_cast<const unsigned char*>(mask.data())) != 1) {
          ++failures;
        }
        if (std::string(Evt_InlineDecode(line.c_str())) != want_decoded) ++failures;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  stop.store(true);
  sweeper.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
