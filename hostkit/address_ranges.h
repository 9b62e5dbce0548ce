// A list of IPv4 and IPv6 address ranges in CIDR form ("127.0.0.0/8", "::1/128", or a
// single address), for the exempt setting. Filled at start-up, then only read: safe from any
// thread.
#ifndef VORLYN_HOSTKIT_ADDRESS_RANGES_H_
#define VORLYN_HOSTKIT_ADDRESS_RANGES_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::hostkit {

class AddressRanges {
 public:
  // Adds one range; false (and nothing added) when the text is not one.
  bool Add(std::string_view cidr);
  // Adds every comma- or blank-separated range of the list; the ones that are not ranges go
  // to *bad.
  void AddList(std::string_view list, std::vector<std::string>* bad);
  // True when the address text (dotted IPv4 or IPv6) lies in one of the ranges.
  bool Contains(std::string_view address) const;
  bool empty() const { return ranges_.empty(); }

 private:
  struct Range {
    std::array<uint8_t, 16> bytes;  // IPv4 as IPv4-mapped IPv6
    int prefix;                     // in bits of the 16 bytes
  };
  std::vector<Range> ranges_;
};

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_ADDRESS_RANGES_H_
