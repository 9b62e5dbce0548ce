// Turns the name the plug-in asks about into the DNS name that the blocklist answers for: an
// IPv4 address as its reversed octets under the IP zone, an IPv6 address as its 32 reversed hex
// digits under the IP zone (an IPv4-mapped one as its IPv4 address), a host name under the
// domain zone. Anything else (a text with blanks, angle brackets, an address literal) is no
// name to ask.
// Pure functions; safe from any thread.
#ifndef VORLYN_ADDONS_DRAVIX_QUERY_NAME_H_
#define VORLYN_ADDONS_DRAVIX_QUERY_NAME_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::dravix {

// Longest DNS name in text form, without the root dot.
constexpr size_t kMaxDnsName = 253;

// Four decimal numbers from 0 to 255 of one to three digits each, joined by dots, nothing else.
bool ParseDottedQuad(std::string_view text, std::array<uint8_t, 4>* octets);

// A host name lower-cased and without one trailing dot: labels of 1 to 63 letters, digits and
// hyphens, none starting or ending with a hyphen, at most kMaxDnsName characters in all.
// Nullopt for any other text.
std::optional<std::string> NormalizeHostName(std::string_view text);

struct BlocklistQuery {
  std::string name;  // what to look up, e.g. "2.0.0.127.zen.spamhaus.org"
  std::string zone;  // the zone it is under, for messages
  bool address = false;  // an IPv4 or IPv6 address was asked, not a host name
};

// Nullopt when name is neither an IPv4 or IPv6 address nor a host name, or the result would be longer
// than a DNS name may be. The zones are normalised host names.
std::optional<BlocklistQuery> MakeBlocklistQuery(std::string_view name, const std::string& ip_zone,
                                                 const std::string& domain_zone);

}  // namespace vorlyn::dravix

#endif  // VORLYN_ADDONS_DRAVIX_QUERY_NAME_H_
