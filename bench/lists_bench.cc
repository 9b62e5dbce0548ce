// Judging one Subject line (the filter match and the watch-list sighting the header stage
// makes) against full lists, beside the same line against empty lists in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lists/subject_filter.h"
#include "lists/subject_watch.h"
#include "settings/settings.h"

namespace {

constexpr int kWatchEntries = 100000;
constexpr int kLearned = 10000;

// Settings come from "vorlyn.ini" in the current folder: the benchmark runs in a folder of
// its own.
void UseWatchLimit(int entries) {
  FILE* f = std::fopen("vorlyn.ini", "w");
  if (f == nullptr) std::abort();
  std::fprintf(f, "[Subjects]\nWatch_Entries=%d\nLearned_Max=%d\n", entries, kLearned);
  std::fclose(f);
  vorlyn::settings::LoadOwnSettings();
}

// Subjects like real ones: a few words and a number, so the signatures share words and
// prefixes as learned spam subjects do.
std::string SubjectText(std::mt19937& random, const char* tag, int n) {
  static const char* const kWords[] = {"offer", "your", "account", "invoice", "meeting",
                                       "cheap", "watches", "update", "order", "delivery",
                                       "free", "shipping", "reminder", "project", "notes"};
  std::string text = tag;
  for (int i = 0; i < 4; ++i) {
    text += ' ';
    text += kWords[random() % std::size(kWords)];
  }
  return text + " #" + std::to_string(n);
}

// Filled once per kind: the benchmark library calls a benchmark function several times.
void Fill(int watch_entries, int learned) {
  static int filled_for = -1;
  if (filled_for == watch_entries) return;
  filled_for = watch_entries;
  vorlyn::lists::ResetSubjectWatch();
  vorlyn::lists::ResetSubjectFilter();
  UseWatchLimit(watch_entries == 0 ? 1 : watch_entries);
  std::mt19937 random(11);
  for (int i = 0; i < learned; ++i) {
    vorlyn::lists::SubjectFilterAdd(SubjectText(random, "Learned", i));
  }
  for (int i = 0; i < watch_entries; ++i) {
    vorlyn::lists::SubjectWatchCheck(SubjectText(random, "Watched", i), "192.0.2.1");
  }
}

// Each line is a subject not seen before: the filter finds nothing and the watch list makes
// an entry, pushing out its oldest at the limit (with empty lists the limit is 1).
void JudgeNewLines(benchmark::State& state) {
  std::mt19937 random(5);
  std::vector<std::string> lines;
  for (int i = 0; i < 4096; ++i) lines.push_back(SubjectText(random, "Fresh", i));
  size_t n = 0;
  uint64_t round = 0;
  for (auto _ : state) {
    std::string& subject = lines[n];
    if (++n == lines.size()) {
      n = 0;
      ++round;
    }
    if (round != 0) subject.back() = static_cast<char>('a' + round % 26);
    benchmark::DoNotOptimize(vorlyn::lists::SubjectFilterMatch(subject));
    benchmark::DoNotOptimize(vorlyn::lists::SubjectWatchCheck(subject, "198.51.100.7"));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SubjectLineBaseline_EmptyLists(benchmark::State& state) {
  Fill(0, 0);
  JudgeNewLines(state);
}
BENCHMARK(BM_SubjectLineBaseline_EmptyLists);

void BM_SubjectLineFullLists(benchmark::State& state) {
  Fill(kWatchEntries, kLearned);
  JudgeNewLines(state);
  state.counters["watch_entries"] = static_cast<double>(vorlyn::lists::SubjectWatchSize());
  state.counters["signatures"] =
      static_cast<double>(vorlyn::lists::SubjectFilterEntries().size());
}
BENCHMARK(BM_SubjectLineFullLists);

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/lists-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove("vorlyn.ini");
  chdir("/");
  rmdir(folder);
  return 0;
}
