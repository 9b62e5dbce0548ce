#include "tracker/mask_match.h"

#include <string_view>

namespace vorlyn::tracker {
namespace {

constexpr size_t kNone = std::u16string_view::npos;

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t OtherCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - (u'a' - u'A');
  return c + (u'a' - u'A');
}

// Index just past the "]" of the set that opens at mask[open], or kNone when the set is
// unclosed, empty, or begins with "-".
size_t SetEnd(std::u16string_view mask, size_t open) {
  size_t i = open + 1;
  if (i < mask.size() && mask[i] == u'!') ++i;
  if (i >= mask.size() || mask[i] == u']' || mask[i] == u'-') return kNone;
  while (i < mask.size() && mask[i] != u']') ++i;
  return i < mask.size() ? i + 1 : kNone;
}

bool Readable(std::u16string_view mask) {
  int stars = 0;
  for (size_t i = 0; i < mask.size();) {
    if (mask[i] == u'[') {
      i = SetEnd(mask, i);
      if (i == kNone) return false;
      continue;
    }
    if (mask[i] == u'*' && ++stars > kMaxMaskStars) return false;
    ++i;
  }
  return true;
}

bool InRanges(std::u16string_view body, char16_t c) {
  for (size_t j = 0; j < body.size();) {
    char16_t lo = body[j];
    char16_t hi = lo;
    // A "-" with nothing after it stands for itself.
    if (j + 2 < body.size() && body[j + 1] == u'-') {
      hi = body[j + 2];
      j += 3;
    } else {
      j += 1;
    }
    if (lo <= c && c <= hi) return true;
  }
  return false;
}

// body is the set between "[" (and its "!") and "]".
bool InSet(std::u16string_view body, char16_t c) {
  if (c > 255) return false;
  if (InRanges(body, c)) return true;
  return IsAsciiLetter(c) && InRanges(body, OtherCase(c));
}

// Whether the one-character element at mask[p] (not "*") matches c; *next is set past it.
bool MatchOne(std::u16string_view mask, size_t p, char16_t c, size_t* next) {
  const char16_t m = mask[p];
  if (m == u'?') {
    *next = p + 1;
    return true;
  }
  if (m == u'[') {
    const size_t end = SetEnd(mask, p);  // readable: checked before matching
    size_t first = p + 1;
    const bool negate = mask[first] == u'!';
    if (negate) ++first;
    *next = end;
    return InSet(mask.substr(first, end - 1 - first), c) != negate;
  }
  *next = p + 1;
  return m == c || (IsAsciiLetter(m) && FoldAscii(m) == FoldAscii(c));
}

}  // namespace

bool MatchesMask(std::u16string_view text, std::u16string_view mask, size_t* comparisons) {
  size_t count = 0;
  bool matched = false;
  if (Readable(mask)) {
    // Greedy scan with one backtrack point: the last "*" seen and the text position it was
    // tried at. Every other element takes exactly one character, so on a mismatch it is enough
    // to let that star take one more character; earlier stars never need to be revisited.
    size_t t = 0;
    size_t p = 0;
    size_t star_p = kNone;
    size_t star_t = 0;
    matched = true;
    while (t < text.size()) {
      if (p < mask.size() && mask[p] == u'*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      size_t next = 0;
      if (p < mask.size()) {
        ++count;
        if (MatchOne(mask, p, text[t], &next)) {
          p = next;
          ++t;
          continue;
        }
      }
      if (star_p == kNone) {
        matched = false;
        break;
      }
      p = star_p;
      t = ++star_t;
    }
    if (matched) {
      while (p < mask.size() && mask[p] == u'*') ++p;
      matched = p == mask.size();
    }
  }
  if (comparisons != nullptr) *comparisons = count;
  return matched;
}

}  // namespace vorlyn::tracker
