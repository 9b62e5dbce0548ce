/*
 * Builds the DNS name for a blocklist question from an address or a host name. MakeBlocklistQuery
 * tries the forms in turn: dotted IPv4, then IPv6 when there is a colon, then host name. Each
 * branch writes its part with a trailing dot, so that the zone can be appended as it is.
 * ParseDottedQuad and NormalizeHostName check the whole text and give no partial result.
 */
#include "addons/dravix/query_name.h"

#include "support/ip_address.h"

namespace vorlyn::dravix {
namespace {

constexpr size_t kMaxLabel = 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!IsLetter(c) && !IsDigit(c) && c != '-') return false;
  }
  return true;
}

// An IPv4-mapped address as its reversed octets, any other as its 32 reversed hex digits.
std::string ReversedNibbles(const support::IPv6Bytes& address) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint32_t ipv4 = 0;
  std::string name;
  if (support::IsIPv4Mapped(address, &ipv4)) {
    for (int shift = 0; shift < 32; shift += 8) name += std::to_string(ipv4 >> shift & 0xFF) + ".";
    return name;
  }
  for (size_t i = address.size(); i-- > 0;) {
    // Low half first, as the whole string of digits is reversed: a last byte of 0x1f gives "f.1.".
    name += kHex[address[i] & 0xF];
    name += '.';
    name += kHex[address[i] >> 4];
    name += '.';
  }
  return name;
}

}  // namespace

bool ParseDottedQuad(std::string_view text, std::array<uint8_t, 4>* octets) {
  std::array<uint8_t, 4> parsed{};
  size_t pos = 0;
  for (size_t i = 0; i < parsed.size(); ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    unsigned value = 0;
    size_t digits = 0;
    // At most three digits keep value at 999 or less; a fourth digit is left over and fails the
    // dot test or the test for the end of the text.
    while (pos < text.size() && IsDigit(text[pos]) && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    parsed[i] = static_cast<uint8_t>(value);
  }
  if (pos != text.size()) return false;
  *octets = parsed;
  return true;
}

std::optional<std::string> NormalizeHostName(std::string_view text) {
  // Drops one dot only: "a.example.." keeps a dot and fails on its empty last label.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxDnsName) return std::nullopt;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!IsLabel(label)) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string name(text);
  for (char& c : name) c = Lower(c);
  return name;
}

std::optional<BlocklistQuery> MakeBlocklistQuery(std::string_view name, const std::string& ip_zone,
                                                 const std::string& domain_zone) {
  BlocklistQuery query;
  std::array<uint8_t, 4> octets;
  if (ParseDottedQuad(name, &octets)) {
    for (size_t i = octets.size(); i-- > 0;) query.name += std::to_string(octets[i]) + ".";
    query.zone = ip_zone;
    query.address = true;
  } else if (name.find(':') != std::string_view::npos) {
    support::IPv6Bytes address;
    if (!support::ParseIPv6(name, &address)) return std::nullopt;
    query.name = ReversedNibbles(address);
    query.zone = ip_zone;
    query.address = true;
  } else {
    std::optional<std::string> host = NormalizeHostName(name);
    if (!host) return std::nullopt;
    query.name = *host + ".";
    query.zone = domain_zone;
  }
  query.name += query.zone;
  if (query.name.size() > kMaxDnsName) return std::nullopt;
  return query;
}

}  // namespace vorlyn::dravix
