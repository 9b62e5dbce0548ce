/*
 * Turns CIDR text into 16-byte ranges and tests addresses against them. Add and Contains both
 * parse through Bytes, which writes IPv4 in its IPv6-mapped form, so a single bytewise comparison
 * serves both families.
 */
#include "hostkit/address_ranges.h"

#include <charconv>
#include <optional>

#include <asio/ip/address.hpp>

namespace vorlyn::hostkit {
namespace {

// The address as 16 bytes (IPv4 mapped into IPv6), and whether it was IPv4.
std::optional<std::array<uint8_t, 16>> Bytes(std::string_view text, bool* v4) {
  asio::error_code ec;
  asio::ip::address address = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  *v4 = address.is_v4();
  if (address.is_v4()) {
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  }
  return address.to_v6().to_bytes();
}

}  // namespace

bool AddressRanges::Add(std::string_view cidr) {
  const size_t slash = cidr.find('/');
  bool v4 = false;
  auto bytes = Bytes(cidr.substr(0, slash), &v4);
  if (!bytes) return false;
  const int bits = v4 ? 32 : 128;
  // Without a slash the full width stands, which makes the range a single address.
  int prefix = bits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = cidr.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (ec != std::errc() || end != digits.data() + digits.size() || prefix < 0 ||
        prefix > bits) {
      return false;
    }
  }
  ranges_.push_back({*bytes, v4 ? prefix + 96 : prefix});
  return true;
}

void AddressRanges::AddList(std::string_view list, std::vector<std::string>* bad) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = list.substr(start, end - start);
    // Neighbouring separators, as in ", ", yield empty items, which are skipped and not reported
    // as bad.
    if (!item.empty() && !Add(item) && bad) bad->emplace_back(item);
    start = end + 1;
  }
}

bool AddressRanges::Contains(std::string_view address) const {
  bool v4 = false;
  auto bytes = Bytes(address, &v4);
  if (!bytes) return false;
  for (const Range& range : ranges_) {
    int bits = range.prefix;
    bool match = true;
    // Prefix 108 compares 13 whole bytes, then 4 bits with mask 0xF0. Prefix 0 skips the loop and
    // matches every valid address.
    for (int i = 0; i < 16 && bits > 0 && match; ++i, bits -= 8) {
      const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
      match = ((*bytes)[i] & mask) == (range.bytes[i] & mask);
    }
    if (match) return true;
  }
  return false;
}

}  // namespace vorlyn::hostkit
