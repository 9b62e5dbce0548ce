// Which answers of a DNS list count: a list of patterns, each four dot-separated octets, every
// octet a number ("127.0.0.2") or a bracketed set of numbers and ranges separated by ";"
// ("127.0.0.[2..11]", "127.0.[0..255].[2;4;10]"). Patterns are separated by commas or blanks.
// With no pattern at all, any answer in 127.0.0.0/8 counts except 127.255.255.0/24.
// Plain values; safe from any thread once made.
#ifndef VORLYN_ADDONS_DRAVIX_CODE_FILTER_H_
#define VORLYN_ADDONS_DRAVIX_CODE_FILTER_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::dravix {

class CodeFilter {
 public:
  // The filter that counts any listing answer.
  CodeFilter() = default;
  // Nullopt with *error set when text is no list of patterns.
  static std::optional<CodeFilter> Parse(std::string_view text, std::string* error);

  // Whether the record (a << 24 | b << 16 | c << 8 | d) counts.
  bool Matches(uint32_t record) const;

 private:
  using Pattern = std::array<std::bitset<256>, 4>;
  std::vector<Pattern> patterns_;  // empty: any listing answer
};

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_CODE_FILTER_H_
