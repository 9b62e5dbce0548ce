// The admin page's history of a few running totals: each Record() adds what each total grew
// since the last one to the minute it is made in, kept per minute for 7 days and per 10
// minutes for 90 days in fixed rings (about 2 MB in all, whatever the traffic). The history
// is saved to a text file (written atomically; one line per minute or step that saw traffic,
// so at most about 2 MB) and loaded at the next start. Minutes are whole minutes since the epoch, passed in by the caller.
// Internally locked; any thread may call.
#ifndef VORLYN_ADMIN_HISTORY_STORE_H_
#define VORLYN_ADMIN_HISTORY_STORE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::admin {

class HistoryStore {
 public:
  static constexpr size_t kSeries = 9;
  static constexpr int64_t kFineMinutes = 7 * 24 * 60;
  static constexpr int64_t kCoarseStep = 10;  // minutes
  static constexpr int64_t kCoarseSlots = 90 * 24 * 60 / kCoarseStep;
  using Counts = std::array<int64_t, kSeries>;

  // names: the series' names in the file, in the order of the counts.
  explicit HistoryStore(std::array<std::string, kSeries> names);

  // totals: the running total of each series now. The first record and a total that fell
  // (its source was removed and made again, or the server restarted) only set the starting
  // point.
  void Record(int64_t minute, const Counts& totals);

  struct Window {
    int64_t first = 0;  // the minute the first step starts
    int64_t step = 1;   // minutes per value
    std::vector<Counts> values;  // oldest first; each the sum over its step
  };
  // The `steps` steps of `step` minutes that end with the minute now. Windows within the last
  // 7 days come from the minutes, longer ones from the 10-minute ring (step rounded up to a
  // multiple of 10). Steps without a record count 0.
  Window Range(int64_t now, int64_t step, int64_t steps) const;

  // The file's text, and reading it back: series matched by name (an unknown name is left
  // out, a missing one stays 0). False and *error (with the line) when the text is not a
  // history; nothing is taken then.
  std::string Serialize() const;
  bool Parse(std::string_view text, std::string* error);
  // Atomically, through a temporary file beside it.
  bool Save(const std::string& path, std::string* error) const;
  // A missing file is an empty history (true).
  bool Load(const std::string& path, std::string* error);

 private:
  struct Slot {
    int64_t time = -1;  // the minute (or the 10-minute step) the counts belong to
    Counts counts{};
  };
  static void AddTo(std::vector<Slot>& ring, int64_t time, const Counts& growth);

  const std::array<std::string, kSeries> names_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Slot> fine_;    // kFineMinutes
  std::vector<Slot> coarse_;  // kCoarseSlots
  bool started_ = false;
  Counts last_{};
};

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_HISTORY_STORE_H_
