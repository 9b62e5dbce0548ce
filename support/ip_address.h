// Client address texts: strict parsing of dotted IPv4 and of IPv6, the canonical IPv6 text
// (lower case, the longest run of zero groups as "::", an IPv4-mapped address as plain IPv4),
// the key text that stands for a client in the plug-in's lists, and the reserved IPv6 ranges.
// Pure functions of their arguments; safe from any thread.
#ifndef VORLYN_SUPPORT_IP_ADDRESS_H_
#define VORLYN_SUPPORT_IP_ADDRESS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlyn::support {

using IPv6Bytes = std::array<uint8_t, 16>;

// The dotted text of an address in host order ("192.0.2.1" for 0xC0000201).
std::string FormatIPv4(uint32_t address);
// Four decimal numbers 0 to 255 joined by ".", without leading zeros or anything else.
bool ParseDottedIPv4(std::string_view text, uint32_t* address);
// The IPv6 text forms: eight groups of one to four hex digits, one "::" for a run of zero
// groups, and dotted IPv4 in place of the last two groups. No zone ("%eth0"), no brackets.
bool ParseIPv6(std::string_view text, IPv6Bytes* address);

// The canonical text of an IPv6 address; an IPv4-mapped one (::ffff:a.b.c.d) as a.b.c.d.
std::string FormatIPv6(const IPv6Bytes& address);
// The canonical text of an address text: IPv6 as FormatIPv6, a dotted IPv4 address as it
// stands, anything else empty.
std::string CanonicalAddress(std::string_view text);

// The text that stands for a client in the blacklist and the watch lists: a readable IPv6
// address by its network of prefix_bits (1 to 128) as "2001:db8:1:2::/64" (the address itself
// at 128), an IPv4-mapped one as its IPv4 address; every other text as it stands.
std::string ClientKeyText(std::string_view text, int prefix_bits);

// The client network a text of ClientKeyText belongs to, for counting distinct networks: an
// IPv4 address (or an IPv4-mapped one) by its /24 as "192.0.2.0/24", an IPv6 address or
// network by its /64 as "2001:db8:1:2::/64" (a wider network as it stands); every other text as
// it stands.
std::string ClientNetworkText(std::string_view text);

// True for the IPv6 ranges no client on the Internet connects from: unspecified, loopback,
// discard (100::/64), documentation (2001:db8::/32), unique local (fc00::/7), link-local
// (fe80::/10), old site-local (fec0::/10) and multicast (ff00::/8). An IPv4-mapped address is
// judged by IsPrivateIPv4 of its IPv4 address.
bool IsPrivateIPv6(const IPv6Bytes& address);
// The private and reserved IPv4 ranges, and 0.0.0.0/8.
bool IsPrivateIPv4(uint32_t address);
// Whether address is ::ffff:a.b.c.d; ipv4 gets a.b.c.d.
bool IsIPv4Mapped(const IPv6Bytes& address, uint32_t* ipv4);

}  // namespace vorlyn::support

#endif  // VORLYN_SUPPORT_IP_ADDRESS_H_
