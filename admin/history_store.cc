/*
 * Turns running totals into growth per minute and keeps it in two rings, one slot a minute in the
 * fine one and one per kCoarseStep minutes in the coarse one. Record() feeds both, and Range()
 * sums from whichever ring can span the request. A slot stores the time it stands for, so stale
 * slots are recognised when met and no sweep is needed. Save() and Load() carry both rings through
 * a text file, and one mutex guards the rings and the last totals.
 */
#include "admin/history_store.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace vorlyn::admin {
namespace {

constexpr std::string_view kMagic = "vorlyn-history 1";
constexpr size_t kMaxFile = 16 * 1024 * 1024;
// Far above any real minute (the totals are 32-bit counts), so that sums over a range cannot
// overflow whatever a file says.
constexpr int64_t kMaxValue = int64_t{1} << 40;

// The remainder takes the sign of the time, so a negative one is lifted into the ring: -1 in a
// ring of 10 gives slot 9. The size must not be zero.
size_t SlotOf(int64_t time, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  const int64_t r = time % n;
  return static_cast<size_t>(r < 0 ? r + n : r);
}

// Rounds down where plain division rounds towards zero: -1 by 10 gives -1, not 0, so the minutes
// just before zero do not share a block with those after it. The divisor must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The whole text must be one number: "12x", a leading plus and an overflow fail. The value may
// have been written even on failure.
bool ParseInt(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const size_t space = line.find(' ');
    if (space != 0) out.push_back(line.substr(0, space));
    // Must come before the next line: npos + 1 wraps to 0, nothing would be removed and the loop
    // would not end.
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return out;
}

}  // namespace

HistoryStore::HistoryStore(std::array<std::string, kSeries> names)
    : names_(std::move(names)), fine_(kFineMinutes), coarse_(kCoarseSlots) {}

void HistoryStore::AddTo(std::vector<Slot>& ring, int64_t time, const Counts& growth) {
  Slot& slot = ring[SlotOf(time, ring.size())];
  // A slot that holds a later time keeps it: the clock went back.
  if (slot.time > time) return;
  // The ring has come round to a slot from an earlier lap, so its old counts go before the new
  // ones are added.
  if (slot.time < time) {
    slot.time = time;
    slot.counts = Counts{};
  }
  for (size_t s = 0; s < kSeries; ++s) slot.counts[s] += growth[s];
}

void HistoryStore::Record(int64_t minute, const Counts& totals) {
  std::lock_guard<std::mutex> lock(mu_);
  Counts growth{};
  bool any = false;
  for (size_t s = 0; s < kSeries; ++s) {
    // The first call only sets the baseline. A total below the last one means the counter began
    // again: after 100, a total of 107 adds 7, then 3 adds nothing, then 5 adds 2.
    growth[s] = started_ && totals[s] >= last_[s] ? totals[s] - last_[s] : 0;
    any = any || growth[s] != 0;
  }
  last_ = totals;
  started_ = true;
  if (!any) return;
  AddTo(fine_, minute, growth);
  AddTo(coarse_, FloorDiv(minute, kCoarseStep), growth);
}

HistoryStore::Window HistoryStore::Range(int64_t now, int64_t step, int64_t steps) const {
  Window window;
  if (step < 1) step = 1;
  if (steps < 1) steps = 1;
  const bool fine = step * steps <= kFineMinutes;
  // Rounded up to whole coarse slots, with the number of steps kept: with slots of 10 minutes, a
  // step of 15 becomes 20 and the window grows. The caller must use the step returned in the
  // window.
  if (!fine) step = (step + kCoarseStep - 1) / kCoarseStep * kCoarseStep;
  // Steps end with the minute now; for the coarse ring, with the 10 minutes holding now.
  const int64_t end = fine ? now + 1 : (FloorDiv(now, kCoarseStep) + 1) * kCoarseStep;
  window.step = step;
  window.first = end - step * steps;
  window.values.assign(static_cast<size_t>(steps), Counts{});
  std::lock_guard<std::mutex> lock(mu_);
  const std::vector<Slot>& ring = fine ? fine_ : coarse_;
  const int64_t unit = fine ? 1 : kCoarseStep;
  for (int64_t i = 0; i < steps; ++i) {
    Counts& out = window.values[static_cast<size_t>(i)];
    for (int64_t m = window.first + i * step; m < window.first + (i + 1) * step; m += unit) {
      // Plain division is exact here even for negative times, because the window's start and step
      // are multiples of kCoarseStep.
      const int64_t time = fine ? m : m / kCoarseStep;
      const Slot& slot = ring[SlotOf(time, ring.size())];
      // The slot belongs to another lap or was never filled, so this time counts as zero.
      if (slot.time != time) continue;
      for (size_t s = 0; s < kSeries; ++s) out[s] += slot.counts[s];
    }
  }
  return window;
}

// Slots are written in ring order, not by time. Names are separated by spaces, so a name that
// holds one would be read back as two columns.
std::string HistoryStore::Serialize() const {
  std::string text(kMagic);
  text += "\nseries";
  for (const std::string& name : names_) text += " " + name;
  text += "\n";
  std::lock_guard<std::mutex> lock(mu_);
  const auto lines = [&text](char kind, const std::vector<Slot>& ring) {
    for (const Slot& slot : ring) {
      if (slot.time < 0) continue;
      text += kind;
      text += " " + std::to_string(slot.time);
      for (int64_t v : slot.counts) text += " " + std::to_string(v);
      text += "\n";
    }
  };
  lines('m', fine_);
  lines('t', coarse_);
  return text;
}

// Fills rings of its own and swaps them in at the end, so a file refused halfway leaves the store
// as it was. The last totals are not touched, and the next Record() still measures from them.
bool HistoryStore::Parse(std::string_view text, std::string* error) {
  std::vector<Slot> fine(kFineMinutes), coarse(kCoarseSlots);
  std::vector<int> column;  // per field of the file: the series index, or -1
  size_t number = 0;
  const auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number == 1) {
      if (line != kMagic) return fail("not a history file");
      continue;
    }
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.empty()) continue;
    if (fields[0] == "series") {
      column.clear();
      for (size_t f = 1; f < fields.size(); ++f) {
        int index = -1;
        for (size_t s = 0; s < kSeries; ++s) {
          // Columns are matched by name, so a file with its series in another order still loads.
          // Values of an unknown series are checked, then dropped.
          if (names_[s] == fields[f]) index = static_cast<int>(s);
        }
        column.push_back(index);
      }
      continue;
    }
    if (fields[0] != "m" && fields[0] != "t") return fail("unknown kind of line");
    // The two extra fields are the kind and the time.
    if (fields.size() != column.size() + 2) return fail("wrong number of values");
    Slot slot;
    if (!ParseInt(fields[1], &slot.time) || slot.time < 0) return fail("bad time");
    for (size_t f = 0; f < column.size(); ++f) {
      int64_t value = 0;
      if (!ParseInt(fields[f + 2], &value) || value < 0 || value > kMaxValue) {
        return fail("bad value");
      }
      if (column[f] >= 0) slot.counts[static_cast<size_t>(column[f])] = value;
    }
    std::vector<Slot>& ring = fields[0] == "m" ? fine : coarse;
    Slot& place = ring[SlotOf(slot.time, ring.size())];
    // When two lines fall on one slot the later time wins; for equal times the first line stays.
    if (place.time < slot.time) place = slot;
  }
  if (number == 0) {
    *error = "empty file";
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  fine_ = std::move(fine);
  coarse_ = std::move(coarse);
  return true;
}

bool HistoryStore::Save(const std::string& path, std::string* error) const {
  // The lock is held while the text is built, not during the write, so a slow disk does not hold
  // up Record().
  if (platform::WriteFileAtomically(path, Serialize())) return true;
  *error = "cannot write " + path;
  return false;
}

bool HistoryStore::Load(const std::string& path, std::string* error) {
  // A missing file is no error, as on a first start; the store keeps what it has.
  if (!platform::FileExists(path)) return true;
  // The size first: a file that cannot be a history is not read into memory.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxFile) {
    *error = path + ": larger than a history can be";
    return false;
  }
  std::string text;
  if (!platform::ReadWholeFile(path, &text)) {
    *error = "cannot read " + path;
    return false;
  }
  // Checked again because the size query may have failed or the file may have grown since.
  if (text.size() > kMaxFile) {
    *error = path + ": larger than a history can be";
    return false;
  }
  if (!Parse(text, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace vorlyn::admin
