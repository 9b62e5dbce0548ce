/*
 * Feeds ClientAddress binary addresses made with inet_pton and compares the text, then checks each
 * step of the fallback when there is no IPv4 or IPv6 address.
 */
#include "milter/client_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

namespace vorlyn::milter {
namespace {

TEST(ClientAddressTest, SocketAddressesBecomeTheirText) {
  struct Case {
    int family;
    const char* address;
    const char* want;
  } cases[] = {
      {AF_INET, "0.0.0.0", "0.0.0.0"},
      {AF_INET, "192.0.2.9", "192.0.2.9"},
      {AF_INET, "10.100.105.255", "10.100.105.255"},
      {AF_INET6, "::ffff:198.51.100.7", "198.51.100.7"},
      {AF_INET6, "2001:db8:0:0:0:0:0:1", "2001:db8::1"},
      {AF_INET6, "::1", "::1"},
  };
  for (const Case& c : cases) {
    // Large and aligned enough for either family; zeroed, so the fields not set below are 0.
    sockaddr_storage storage{};
    if (c.family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &in->sin_addr), 1) << c.address;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1) << c.address;
    }
    // The macro is filled here to show that a network address wins over it.
    EXPECT_EQ(ClientAddress(reinterpret_cast<sockaddr*>(&storage), "ignored"), c.want);
  }
}

TEST(ClientAddressTest, WithoutANetworkAddressTheMacroOrThisMachine) {
  // A non-null address of another family must reach the macro just as a null one does.
  sockaddr unix_address{};
  unix_address.sa_family = AF_UNIX;
  EXPECT_EQ(ClientAddress(&unix_address, "203.0.113.4"), "203.0.113.4");
  EXPECT_EQ(ClientAddress(nullptr, "203.0.113.4"), "203.0.113.4");
  EXPECT_EQ(ClientAddress(nullptr, ""), "127.0.0.1");
  EXPECT_EQ(ClientAddress(nullptr, nullptr), "127.0.0.1");
}

}  // namespace
}  // namespace vorlyn::milter
