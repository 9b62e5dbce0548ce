/*
 * Splits UTF-16 text, reads IPv4 numbers from the pieces and classifies addresses, next to a tick
 * clock and a string hash. SplitToArray and ParseIPv4 both eat their text from the front through
 * SplitTrim, and IsPrivateAddress builds on ParseIPv4. The clock pointer and the mode flag are the
 * only shared state; StartUtils sets both, and the flag can change what IsPrivateAddress answers.
 */
#include "support/utils.h"

#include <atomic>

#include "platform/clock.h"
#include "support/ip_address.h"
#include "support/setting_int.h"
#include "support/text.h"

namespace vorlyn::support {
namespace {

std::atomic<platform::TickClockFn> g_clock{nullptr};
std::atomic<bool> g_exception_mode{false};

}  // namespace

void StartUtils() {
  g_clock.store(platform::BindTickClock());
  g_exception_mode.store(FileExists("vorlyn.exception"));
}

uint64_t GetTickCount64() {
  platform::TickClockFn clock = g_clock.load(std::memory_order_relaxed);
  if (clock == nullptr) {
    // Used before the library's start-up ran (static initialisers of other units).
    clock = platform::BindTickClock();
    g_clock.store(clock);
  }
  return clock();
}

bool ExceptionMode() { return g_exception_mode.load(std::memory_order_relaxed); }

uint32_t StrHash(std::u16string_view text) {
  uint32_t h = 0;
  // For "ab": 97 rotated by two is 388, and 388 XOR 98 is 486.
  for (char16_t c : text) h = ((h << 2) | (h >> 30)) ^ static_cast<uint32_t>(c);
  return h;
}

std::u16string StrBefore(std::u16string_view text, std::u16string_view delimiter) {
  size_t pos = text.find(delimiter);
  return std::u16string(pos == std::u16string_view::npos ? text : text.substr(0, pos));
}

std::u16string StrAfter(std::u16string_view text, std::u16string_view delimiter) {
  size_t pos = text.find(delimiter);
  // Without a delimiter this returns the whole text, as StrBefore does, so the result alone does
  // not tell whether one was found.
  return std::u16string(pos == std::u16string_view::npos ? text
                                                         : text.substr(pos + delimiter.size()));
}

void SplitFirst(std::u16string& text, std::u16string_view delimiter, std::u16string& head) {
  size_t pos = text.find(delimiter);
  if (pos == std::u16string::npos) {
    head = text;
    text.clear();
    return;
  }
  head = text.substr(0, pos);
  text.erase(0, pos + delimiter.size());
}

void SplitTrim(std::u16string& text, std::u16string_view delimiter, std::u16string& head) {
  SplitFirst(text, delimiter, head);
  head = TrimStr(head);
  text = TrimStr(text);
}

TStringArray SplitToArray(std::u16string_view text, std::u16string_view delimiter) {
  TStringArray pieces;
  std::u16string rest(text);
  // Needs a non-empty delimiter, since each round has to take something off rest for the loop to
  // end. "a,," gives "a" and one empty piece: the second split leaves nothing.
  do {
    pieces.emplace_back();
    SplitTrim(rest, delimiter, pieces.back());
  } while (!rest.empty());
  return pieces;
}

bool ParseIPv4(std::u16string_view text, uint32_t* address) {
  std::u16string rest(text);
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    std::u16string piece;
    SplitTrim(rest, u".", piece);
    int32_t number = 0;
    if (!ParseSettingInt(piece, &number)) return false;
    // A part above 255 carries into the one before it: 0x010203 * 256 + 256 is 0x01020400.
    value = value * 256u + static_cast<uint32_t>(number);
  }
  *address = value;
  return true;
}

bool IsPrivateAddress(std::u16string_view text) {
  // Compares the raw text before any parsing, so a leading blank prevents the match.
  if (ExceptionMode() && text.substr(0, 9) == u"176.16.0.") return true;
  if (text.find(u':') != std::u16string_view::npos) {
    IPv6Bytes address;
    // The address is examined only after a successful parse.
    return !ParseIPv6(Narrow(text), &address) || IsPrivateIPv6(address);
  }
  uint32_t address = 0;
  if (!ParseIPv4(text, &address)) return true;
  return IsPrivateIPv4(address);
}

}  // namespace vorlyn::support
