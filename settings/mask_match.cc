/*
 * Matches an address against a wildcard mask, by the add-on's own test when it is bound and by a
 * left-to-right scan otherwise.
 */
#include "settings/mask_match.h"

#include "plugin/addons.h"
#include "support/text.h"

namespace vorlyn::settings {

bool MaskMatch(std::u16string_view text, std::u16string_view mask) {
  if (const host::QuorrelApi* quorrel = host::Quorrel()) {
    host::ShortText short_text(text), short_mask(mask);
    return quorrel->MatchesMask(short_text.data(), short_mask.data()) == 1;
  }
  return FallbackMaskMatch(text, mask);
}

bool FallbackMaskMatch(std::u16string_view text_in, std::u16string_view mask_in) {
  const std::u16string text = support::UpperCaseStr(text_in);
  const std::u16string mask = support::UpperCaseStr(mask_in);
  size_t m = 0, t = 0;
  while (m < mask.size() && t < text.size()) {
    const char16_t c = mask[m];
    if (c == u'*') {
      if (m + 1 == mask.size()) return true;
      // A "*" that is not last must open the mask before "@". Reading mask[1] is in range, because
      // a one-character mask returned above.
      if (m != 0 || mask[1] != u'@') return false;
      t = text.find(u'@');
      if (t == std::u16string::npos) return false;
      // Only the mask moves on, so the next pass compares its "@" with the one found in the text.
      ++m;
      continue;
    }
    if (c != u'?' && c != text[t]) return false;
    ++m;
    ++t;
  }
  if (m == mask.size()) return t == text.size();
  for (; m < mask.size(); ++m) {
    if (mask[m] != u'*' && mask[m] != u'?') return false;
  }
  return true;
}

}  // namespace vorlyn::settings
