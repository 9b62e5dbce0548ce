/*
 * Converts client addresses between text and numbers and sorts them into networks and reserved
 * ranges. The two parsers accept strict forms and write their result only on success; the
 * formatters give one spelling per address, so equal addresses compare equal as text. The key and
 * network functions chain these steps: parse, clear the host bits, format, append the prefix. An
 * IPv4-mapped IPv6 address is treated as its IPv4 address throughout, so a client gets the same
 * result through either protocol.
 */
#include "support/ip_address.h"

#include <algorithm>

namespace vorlyn::support {
namespace {

struct Range {
  uint32_t network;
  int prefix;
};

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

constexpr Range kReservedRanges[] = {
    {Ip(10, 0, 0, 0), 8},     {Ip(127, 0, 0, 0), 8},   {Ip(169, 254, 0, 0), 16},
    {Ip(172, 16, 0, 0), 12},  {Ip(192, 0, 0, 0), 24},  {Ip(192, 0, 2, 0), 24},
    {Ip(192, 168, 0, 0), 16}, {Ip(198, 18, 0, 0), 15}, {Ip(198, 51, 100, 0), 24},
    {Ip(203, 0, 113, 0), 24},
};

struct Range6 {
  IPv6Bytes network;
  int prefix;
};

// Bytes not listed are zero.
constexpr Range6 kReservedRanges6[] = {
    {{}, 128},                                                   // ::
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},     // ::1
    {{0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64},                        // 100::/64
    {{0x20, 0x01, 0x0d, 0xb8}, 32},                              // 2001:db8::/32
    {{0xfc}, 7},                                                 // fc00::/7
    {{0xfe, 0x80}, 10},                                          // fe80::/10
    {{0xfe, 0xc0}, 10},                                          // fec0::/10
    {{0xff}, 8},                                                 // ff00::/8
};

// A dotted decimal number 0 to 255 without a leading zero; advances pos past it.
bool ReadOctet(std::string_view text, size_t& pos, uint32_t& value) {
  const size_t start = pos;
  value = 0;
  // Stops after three digits, so value stays below 1000. A fourth digit is left in place and fails
  // in the caller, which expects a dot or the end there.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
    value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
    ++pos;
  }
  const size_t length = pos - start;
  // "0" passes, "01" does not. pos has moved even when the result is false.
  return length > 0 && value <= 255 && (length == 1 || text[start] != '0');
}

// One to four hex digits.
bool ReadGroup(std::string_view piece, uint16_t* group) {
  // The limit of four digits keeps value within 16 bits; an empty piece, as in ":::", fails here.
  if (piece.empty() || piece.size() > 4) return false;
  uint32_t value = 0;
  for (char c : piece) {
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  *group = static_cast<uint16_t>(value);
  return true;
}

bool InPrefix(const IPv6Bytes& address, const IPv6Bytes& network, int prefix) {
  for (int bit = 0; bit < prefix; bit += 8) {
    const int bits = prefix - bit < 8 ? prefix - bit : 8;
    // The low byte of the shifted constant has its top bits set: for prefix 10 the second byte has
    // bits = 2 and mask 0xC0, so fe80 to febf match fe80::/10.
    const uint8_t mask = static_cast<uint8_t>(0xFF00u >> bits);
    if ((address[bit / 8] & mask) != (network[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

std::string FormatIPv4(uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned value = address >> shift & 0xFF;
    if (shift != 24) out.push_back('.');
    if (value >= 100) out.push_back(static_cast<char>('0' + value / 100));
    // The % 10 keeps a zero in the middle: 105 gives 10 % 10 = 0, hence "105".
    if (value >= 10) out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
  }
  return out;
}

bool ParseDottedIPv4(std::string_view text, uint32_t* address) {
  uint32_t value = 0;
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    uint32_t octet = 0;
    if (!ReadOctet(text, pos, octet)) return false;
    value = value << 8 | octet;
  }
  // Anything after the fourth number, such as ".5" or a blank, makes the text invalid.
  if (pos != text.size()) return false;
  *address = value;
  return true;
}

// Collects the written groups in order and notes where "::" stood, then spreads them over the 16
// bytes once the total is known.
bool ParseIPv6(std::string_view text, IPv6Bytes* address) {
  uint16_t groups[8] = {};
  int count = 0;
  int gap = -1;  // where "::" stands, in groups before it
  size_t pos = 0;
  // A leading "::" is taken here because the loop expects a group at pos. For "::" alone the loop
  // does not run and the address stays zero.
  if (text.starts_with("::")) {
    gap = 0;
    pos = 2;
  } else if (text.empty() || text.front() == ':') {
    return false;
  }
  while (pos < text.size()) {
    const size_t end = text.find(':', pos);
    const std::string_view piece =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      uint32_t ipv4 = 0;
      // Dotted IPv4 fills two groups, so at most six may come before it. It is accepted only as
      // the last piece; earlier, ReadGroup refuses the dot.
      if (count > 6 || !ParseDottedIPv4(piece, &ipv4)) return false;
      groups[count++] = static_cast<uint16_t>(ipv4 >> 16);
      groups[count++] = static_cast<uint16_t>(ipv4 & 0xFFFF);
      break;
    }
    if (count == 8 || !ReadGroup(piece, &groups[count])) return false;
    ++count;
    if (end == std::string_view::npos) break;
    pos = end + 1;
    if (pos < text.size() && text[pos] == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++pos;
    } else if (pos == text.size()) {
      return false;  // a single trailing ':'
    }
  }
  // Without "::" there must be exactly eight groups; with it at most seven, so that it stands for
  // at least one.
  if (gap < 0 ? count != 8 : count > 7) return false;
  IPv6Bytes bytes{};
  const int zeros = 8 - count;
  for (int i = 0, slot = 0; i < count; ++i, ++slot) {
    // For "2001:db8::1", count is 3, gap 2 and zeros 5: the first two groups fill slots 0 and 1,
    // the third slot 7. When "::" ends the text, gap equals count and the zeroed bytes already
    // stand for it.
    if (i == gap) slot += zeros;
    bytes[2 * slot] = static_cast<uint8_t>(groups[i] >> 8);
    bytes[2 * slot + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
  }
  *address = bytes;
  return true;
}

bool IsIPv4Mapped(const IPv6Bytes& address, uint32_t* ipv4) {
  for (int i = 0; i < 10; ++i) {
    if (address[i] != 0) return false;
  }
  if (address[10] != 0xFF || address[11] != 0xFF) return false;
  *ipv4 = static_cast<uint32_t>(address[12]) << 24 | static_cast<uint32_t>(address[13]) << 16 |
          static_cast<uint32_t>(address[14]) << 8 | address[15];
  return true;
}

std::string FormatIPv6(const IPv6Bytes& address) {
  uint32_t ipv4 = 0;
  if (IsIPv4Mapped(address, &ipv4)) return FormatIPv4(ipv4);
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
  // The longest run of two or more zero groups, the first of equal runs.
  int best_start = -1;
  // Starting at 1 leaves a single zero group written as "0", and the strict comparison below keeps
  // the first of equal runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      i += best_length - 1;
      continue;
    }
    // After "::" no further colon is due.
    if (!text.empty() && text.back() != ':') text += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = groups[i] >> shift & 0xF;
      // Skips leading zeros but never the last digit, so 0x0db8 gives "db8" and a zero group "0".
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      text += kHex[digit];
    }
  }
  return text;
}

std::string CanonicalAddress(std::string_view text) {
  uint32_t ipv4 = 0;
  // The text can be returned unchanged, since the parser accepts just one spelling of each IPv4
  // address.
  if (ParseDottedIPv4(text, &ipv4)) return std::string(text);
  IPv6Bytes address;
  if (ParseIPv6(text, &address)) return FormatIPv6(address);
  return {};
}

std::string ClientKeyText(std::string_view text, int prefix_bits) {
  IPv6Bytes address;
  // Plain dotted IPv4 also leaves here: ParseIPv6 reads it as two groups without "::" and refuses
  // it.
  if (prefix_bits < 1 || prefix_bits > 128 || !ParseIPv6(text, &address)) {
    return std::string(text);
  }
  uint32_t ipv4 = 0;
  if (IsIPv4Mapped(address, &ipv4) || prefix_bits == 128) return FormatIPv6(address);
  for (int bit = 0; bit < 128; bit += 8) {
    const int keep = prefix_bits - bit;
    // Whole bytes inside the prefix stay. With prefix 57, byte 7 has keep = 1 and mask 0x80, so
    // 0xff becomes 0x80; later bytes have keep <= 0 and become zero.
    if (keep >= 8) continue;
    address[bit / 8] &= keep <= 0 ? 0 : static_cast<uint8_t>(0xFF00u >> keep);
  }
  return FormatIPv6(address) + '/' + std::to_string(prefix_bits);
}

std::string ClientNetworkText(std::string_view text) {
  constexpr int kIPv6Network = 64;
  uint32_t ipv4 = 0;
  if (ParseDottedIPv4(text, &ipv4)) return FormatIPv4(ipv4 & 0xFFFFFF00u) + "/24";
  std::string_view address = text;
  int bits = 128;
  if (const size_t slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    bits = 0;
    for (char c : digits) {
      // Testing bits before adding a digit ends a long run of digits early, so bits cannot
      // overflow.
      if (c < '0' || c > '9' || bits > 128) return std::string(text);
      bits = bits * 10 + (c - '0');
    }
    if (digits.empty() || digits[0] == '0' || bits > 128) return std::string(text);
    address = text.substr(0, slash);
  }
  IPv6Bytes bytes;
  if (!ParseIPv6(address, &bytes)) return std::string(text);
  if (IsIPv4Mapped(bytes, &ipv4)) return FormatIPv4(ipv4 & 0xFFFFFF00u) + "/24";
  // Without a slash bits is 128, so a single address is cut to its /64; /80 also becomes /64,
  // while /48 stays.
  return ClientKeyText(FormatIPv6(bytes), std::min(bits, kIPv6Network));
}

bool IsPrivateIPv4(uint32_t address) {
  if ((address >> 24) == 0) return true;
  for (const Range& range : kReservedRanges) {
    // The prefixes run from 8 to 24, so the shift stays below 32; a prefix of 0 would shift by the
    // full width, which is undefined.
    const uint32_t mask = ~uint32_t{0} << (32 - range.prefix);
    if ((address & mask) == range.network) return true;
  }
  return false;
}

bool IsPrivateIPv6(const IPv6Bytes& address) {
  uint32_t ipv4 = 0;
  if (IsIPv4Mapped(address, &ipv4)) return IsPrivateIPv4(ipv4);
  for (const Range6& range : kReservedRanges6) {
    if (InPrefix(address, range.network, range.prefix)) return true;
  }
  return false;
}

}  // namespace vorlyn::support
