/*
 * Prepares mail addresses for output and comparison. One outer pair of angle brackets is removed
 * first; BracketedAddress then checks the rest and puts new brackets round it, while AddressKey
 * upper-cases it without a check.
 */
#include "addons/orvik/address_text.h"

#include "support/text.h"

namespace vorlyn::orvik {
namespace {

std::string_view WithoutBrackets(std::string_view address) {
  if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
    return address.substr(1, address.size() - 2);
  }
  return address;
}

}  // namespace

bool IsSafeToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Without the unsigned cast, bytes from 0x80 up could be negative and count as control
    // characters.
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool BracketedAddress(std::string_view address, std::string* out) {
  const std::string_view bare = WithoutBrackets(address);
  if (!IsSafeToken(bare)) return false;
  // Only one pair was removed, so "<<a>>" still has brackets here and is refused.
  if (bare.find_first_of("<>") != std::string_view::npos) return false;
  // Built in one buffer: "<" + a temporary string draws a false -Wrestrict from GCC 12 at -O3.
  std::string text(bare.size() + 2, '<');
  bare.copy(text.data() + 1, bare.size());
  text.back() = '>';
  *out = std::move(text);
  return true;
}

std::string AddressKey(std::string_view address) {
  return support::Narrow(support::UpperCaseStr(support::Widen(WithoutBrackets(address))));
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace vorlyn::orvik
