// MatchesMask: the file-mask wildcard test over wide text. Pure function; safe from any thread.
//   *      any run of characters, also an empty one
//   ?      exactly one character
//   [...]  one character of the set: single characters and ranges (a-z); "!" right after "["
//          negates; characters above 255 are never members
//   other  itself; ASCII letters without regard to case
// A mask the rules cannot read (unclosed or empty set, "-" first in a set, more than 30 "*")
// matches nothing.
#ifndef VORLYN_TRACKER_MASK_MATCH_H_
#define VORLYN_TRACKER_MASK_MATCH_H_

#include <cstddef>
#include <string_view>

namespace vorlyn::tracker {

inline constexpr int kMaxMaskStars = 30;

// True when the whole text matches the whole mask. Runs in at most
// (text.size() + 1) * (mask.size() + 1) single-character comparisons, whatever the mask; when
// comparisons is not null it receives their number.
bool MatchesMask(std::u16string_view text, std::u16string_view mask, size_t* comparisons = nullptr);

}  // namespace vorlyn::tracker

#endif  // VORLYN_TRACKER_MASK_MATCH_H_
