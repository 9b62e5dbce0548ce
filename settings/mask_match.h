// The wildcard test behind the compliance exceptions: the tracker's file-mask test when
// quorrel is present, else a simpler test of our own. Safe from any thread.
#ifndef VORLYN_SETTINGS_MASK_MATCH_H_
#define VORLYN_SETTINGS_MASK_MATCH_H_

#include <string_view>

namespace vorlyn::settings {

bool MaskMatch(std::u16string_view text, std::u16string_view mask);

// Upper-cased comparison from the left: "?" is any one character, "*" only as the mask's last
// character (the rest of the text) or as its first before "@" (up to the text's first "@").
bool FallbackMaskMatch(std::u16string_view text, std::u16string_view mask);

}  // namespace vorlyn::settings

#endif  // VORLYN_SETTINGS_MASK_MATCH_H_
