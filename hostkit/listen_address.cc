/*
 * Turns listen settings into address and port pairs. ParseListen splits the list and checks its
 * form and port range; ParseAdminListen builds on it and narrows the result to a single loopback
 * address.
 */
#include "hostkit/listen_address.h"

#include <charconv>
#include <string_view>

#include <asio/ip/address.hpp>

#include "support/text.h"

namespace vorlyn::hostkit {
namespace {

bool ParseInt(const std::string& text, int64_t* value) {
  // The whole text has to be a number: "25x", "+25" and " 25" fail, as does a value too large for
  // 64 bits. "-1" parses, so callers check the range.
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool IsLoopback(const std::string& address) {
  // With an error code, a text that is no IP address, such as a host name, gives false instead of
  // an exception.
  asio::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(address, ec);
  return !ec && parsed.is_loopback();
}

}  // namespace

bool ParseListen(const std::string& text, std::vector<ListenAddress>* out) {
  std::vector<ListenAddress> result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = support::TrimStr(std::string_view(text).substr(start, comma - start));
    start = comma + 1;
    // Blank items are skipped, so a trailing or doubled comma does no harm.
    if (item.empty()) continue;
    ListenAddress address;
    size_t colon;
    if (item.front() == '[') {
      const size_t close = item.find(']');
      if (close == std::string::npos || close + 1 >= item.size() || item[close + 1] != ':') {
        return false;
      }
      // For "[::1]:587" close is 4, the address is the three characters "::1", and colon is 5.
      address.address = item.substr(1, close - 1);
      colon = close + 1;
    } else {
      colon = item.rfind(':');
      if (colon == std::string::npos) return false;
      address.address = item.substr(0, colon);
    }
    int64_t port = -1;
    if (address.address.empty() || !ParseInt(item.substr(colon + 1), &port) || port < 0 ||
        port > 65535) {
      return false;
    }
    address.port = static_cast<uint16_t>(port);
    result.push_back(address);
  }
  // A list with no items fails too. *out is written after this point, so a failure leaves it as it
  // was.
  if (result.empty()) return false;
  *out = std::move(result);
  return true;
}

bool ParseAdminListen(const std::string& text, std::optional<ListenAddress>* out,
                      std::string* problem) {
  if (text == "off") {
    out->reset();
    return true;
  }
  std::vector<ListenAddress> parsed;
  if (!ParseListen(text, &parsed) || parsed.size() != 1) {
    *problem = "AdminListen: \"" + text + "\" is not one address:port; no admin page";
  } else if (!IsLoopback(parsed[0].address)) {
    *problem = "AdminListen: " + parsed[0].address +
               " is not a loopback address (127.0.0.0/8, ::1); no admin page";
  } else {
    *out = parsed[0];
    return true;
  }
  // Both failures end here, so an address from an earlier call cannot remain in *out.
  out->reset();
  return false;
}

}  // namespace vorlyn::hostkit
