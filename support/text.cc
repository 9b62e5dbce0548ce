/*
 * Trims, splits, folds and compares ANSI and UTF-16 text, and turns system messages, local time
 * and day counts into the forms its callers use. The ANSI helpers that upper-case or compare
 * branch on IsAscii: plain ASCII is handled byte by byte, other text goes through Widen and, where
 * case matters, UpperCaseStr, so both paths must give the same answer. Code pages, Unicode case
 * and the clock come from the platform layer. The one thing kept between calls is the clock
 * function that NowLocal binds.
 */
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/error_text.h"
#include "platform/files.h"

namespace vorlyn::support {
namespace {

template <typename Char>
std::basic_string<Char> Trim(std::basic_string_view<Char> text) {
  size_t begin = 0, end = text.size();
  // The cast to unsigned matters where char is signed: a byte such as 0xE9 is negative there and
  // would pass for a blank.
  auto blank = [](Char c) { return static_cast<std::make_unsigned_t<Char>>(c) <= 32; };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return std::basic_string<Char>(text.substr(begin, end - begin));
}

// Whether the ASCII text upper-cases to upper (of the same length).
bool AsciiUpperEquals(std::string_view text, std::string_view upper) {
  // Reads upper.size() characters of text, so text must not be shorter; the callers cut it to size
  // first. A small letter in upper never matches.
  for (size_t i = 0; i < upper.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (c != upper[i]) return false;
  }
  return true;
}

// Days from 1899-12-30 to the given civil date.
int64_t DaysSinceEpoch1899(int year, int month, int day) {
  // Days from 1970-01-01 (civil calendar), then shifted by 25569.
  year -= month <= 2;
  // Integer division cuts toward zero, so negative years are lowered by 399 to round down: year -1
  // gives era -1 and yoe 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  // The year is counted from March, which puts the leap day last: 1 March is day 0, 1 January day
  // 306.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: era 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 + 25569 = 25569.
  return era * 146097 + doe - 719468 + 25569;
}

}  // namespace

std::u16string UpperCaseStr(std::u16string_view text) { return platform::UpperCase(text); }

std::u16string TrimStr(std::u16string_view text) { return Trim(text); }
std::string TrimStr(std::string_view text) { return Trim(text); }

std::u16string IntToStrDec(int32_t value) {
  std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

bool FileExists(const std::string& path) { return platform::FileExists(path); }

std::u16string SysErrorText(int code) {
  std::u16string text = Widen(platform::ErrorText(code));
  while (!text.empty() && (text.back() <= 32 || text.back() == u'.')) text.pop_back();
  return text;
}

double NowLocal() {
  // Bound on the first call, and once only even when several threads make that call together.
  static const platform::LocalTimeFn local_time = platform::BindLocalTimeClock();
  LocalTime t{};
  local_time(&t);
  const double days = static_cast<double>(DaysSinceEpoch1899(t.year, t.month, t.day));
  const double ms_of_day = ((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond;
  return days + ms_of_day / 86400000.0;
}

int64_t DateTimeToUnix(double value) {
  // Through whole milliseconds first, so that a time such as 00:00:01 (not exact in binary)
  // does not fall to the second before it.
  const double ms = std::round((value - 25569.0) * 86400000.0);
  // Written as a negation so that NaN returns 0 too; the limit keeps the cast below within
  // int64_t.
  if (!(std::fabs(ms) < 9.2e18)) return 0;
  return static_cast<int64_t>(ms) / 1000;
}

std::string SingleLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return line;
}

void StrToBuffer(std::string_view text, char* buffer, size_t size) {
  if (size == 0 || buffer == nullptr) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A closing LF leaves nothing behind it, so "a\n" gives one line and "a\n\nb" three. The lines
    // are views into the caller's text and must not outlive it.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

std::u16string Widen(std::string_view text) { return platform::AnsiToWide(text); }
std::string Narrow(std::u16string_view text) { return platform::WideToAnsi(text); }

bool IsAscii(std::string_view text) {
  // Eight bytes at a time: every text the handler sees is tested, most of them in full.
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    any |= word;
  }
  // The last 0 to 7 bytes land in the lowest byte of any, whose high bit is part of the mask.
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & kHighBits) == 0;
}

std::string_view TrimView(std::string_view text) {
  size_t begin = 0, end = text.size();
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string UpperCaseAnsi(std::string_view text) {
  if (!IsAscii(text)) return Narrow(UpperCaseStr(Widen(text)));
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return upper;
}

bool EqualsWide(std::string_view ansi, std::u16string_view wide) {
  if (!IsAscii(ansi)) return Widen(ansi) == wide;
  if (ansi.size() != wide.size()) return false;
  for (size_t i = 0; i < ansi.size(); ++i) {
    if (static_cast<char16_t>(ansi[i]) != wide[i]) return false;
  }
  return true;
}

bool EndsWithUpper(std::string_view text, std::string_view suffix) {
  // The suffix is widened but not upper-cased, so it must already be in capitals.
  if (!IsAscii(text)) return UpperCaseStr(Widen(text)).ends_with(Widen(suffix));
  return text.size() >= suffix.size() &&
         AsciiUpperEquals(text.substr(text.size() - suffix.size()), suffix);
}

bool StartsWithUpper(std::string_view text, std::string_view prefix) {
  if (!IsAscii(text)) return UpperCaseStr(Widen(text)).starts_with(Widen(prefix));
  return text.size() >= prefix.size() && AsciiUpperEquals(text.substr(0, prefix.size()), prefix);
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  LowerAsciiInPlace(out);
  return out;
}

void LowerAsciiInPlace(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool ContainsLowerAscii(std::string_view text, std::string_view part) {
  // For an empty text std::search would return end() here, which the comparison below takes as not
  // found.
  if (part.empty()) return true;
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(a) == lower(b);
         }) != text.end();
}

}  // namespace vorlyn::support
