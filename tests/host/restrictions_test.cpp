/*
 * Tests the client-address rules. ParseNetwork reads an address with an optional prefix length
 * into a Network, and Contains compares the leading prefix bits. AddressOf turns a socket address
 * into an IpAddress, and IsAllowed checks a request path and a client address against a list of
 * Restriction entries. IPv4-mapped IPv6 text and socket addresses are treated as IPv4 throughout,
 * so one IPv4 network covers both forms.
 */
#include "host/restrictions.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace lumo::host {
namespace {

// Keeps only the base of a parsed plain address. A parse failure is recorded as a test failure and
// yields a default IpAddress.
IpAddress Address(const char* text) {
  std::optional<Network> network = ParseNetwork(text);
  EXPECT_TRUE(network) << text;
  return network ? network->base : IpAddress{};
}

// A missing prefix means the full width, 32 or 128. A mapped ::ffff: network counts as IPv4 with
// its prefix reduced by 96, so /104 becomes 8.
TEST(ParseNetworkTest, AcceptsAddressesAndPrefixes) {
  const struct {
    const char* text;
    bool v4;
    unsigned prefix;
  } kCases[] = {
      {"127.0.0.1", true, 32},          {"10.0.0.0/8", true, 8},
      {"0.0.0.0/0", true, 0},           {"::1", false, 128},
      {"fd00::/8", false, 8},           {"::/0", false, 0},
      {"::ffff:10.0.0.0/104", true, 8}, {"::ffff:127.0.0.1", true, 32},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::optional<Network> network = ParseNetwork(c.text);
    ASSERT_TRUE(network);
    EXPECT_EQ(network->base.v4, c.v4);
    EXPECT_EQ(network->prefix, c.prefix);
  }
}

// These are refused: prefixes past the width, prefixes that are empty, signed, trailed by letters
// or spaced, octets above 255, host names, and a mapped network whose prefix stops inside the 96
// mapping bits.
TEST(ParseNetworkTest, RefusesMalformedText) {
  for (const char* text :
       {"", "/8", "10.0.0.0/", "10.0.0.0/33", "::1/129", "300.0.0.1", "10.0.0.0/8x", "10.0.0.0/-1",
        "localhost", "::ffff:10.0.0.0/64", "10.0.0.0/ 8"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseNetwork(text));
  }
}

TEST(ContainsTest, PrefixBitsDecide) {
  Network net = *ParseNetwork("192.168.4.0/22");
  EXPECT_TRUE(Contains(net, Address("192.168.4.1")));
  EXPECT_TRUE(Contains(net, Address("192.168.7.255")));
  EXPECT_FALSE(Contains(net, Address("192.168.8.0")));
  EXPECT_FALSE(Contains(net, Address("::1")));
  EXPECT_TRUE(Contains(*ParseNetwork("0.0.0.0/0"), Address("8.8.8.8")));
  EXPECT_TRUE(Contains(*ParseNetwork("::1"), Address("::1")));
  EXPECT_FALSE(Contains(*ParseNetwork("::1"), Address("::2")));
}

TEST(AddressOfTest, MappedIpv6CountsAsIpv4) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &v6.sin6_addr);
  std::optional<IpAddress> address = AddressOf(reinterpret_cast<sockaddr*>(&v6));
  ASSERT_TRUE(address);
  EXPECT_TRUE(address->v4);
  EXPECT_EQ(FormatAddress(*address), "127.0.0.1");
  EXPECT_TRUE(Contains(*ParseNetwork("127.0.0.0/8"), *address));

  inet_pton(AF_INET6, "::1", &v6.sin6_addr);
  address = AddressOf(reinterpret_cast<sockaddr*>(&v6));
  ASSERT_TRUE(address);
  EXPECT_FALSE(address->v4);
  EXPECT_EQ(FormatAddress(*address), "::1");
}

// Every restriction whose path is a case-insensitive prefix of the request path applies, and the
// client must lie in some network of each one. So although /scripts admits everyone,
// /scripts/t.dll/info still admits only loopback, and a path that no restriction covers is open.
TEST(IsAllowedTest, EveryMatchingRestrictionMustLetTheClientIn) {
  std::vector<Restriction> restrictions = {
      {"/scripts/t.dll/info", {*ParseNetwork("127.0.0.0/8"), *ParseNetwork("::1")}},
      {"/scripts/t.dll/logging", {*ParseNetwork("10.0.0.0/8")}},
      {"/scripts", {*ParseNetwork("0.0.0.0/0"), *ParseNetwork("::/0")}},
  };
  IpAddress local = Address("127.0.0.1");
  IpAddress remote = Address("192.0.2.7");
  EXPECT_TRUE(IsAllowed(restrictions, "/scripts/t.dll/info", local));
  EXPECT_TRUE(IsAllowed(restrictions, "/scripts/t.dll/INFO", Address("::1")));
  EXPECT_FALSE(IsAllowed(restrictions, "/scripts/t.dll/info", remote));
  EXPECT_FALSE(IsAllowed(restrictions, "/Scripts/T.dll/Info/x", remote));
  EXPECT_FALSE(IsAllowed(restrictions, "/scripts/t.dll/logging", local));
  EXPECT_TRUE(IsAllowed(restrictions, "/scripts/t.dll/ShowImage", remote));
  EXPECT_TRUE(IsAllowed(restrictions, "/other", remote));
  // A client nobody named is inside no network, not even 0.0.0.0/0.
  const std::optional<IpAddress> unknown;
  // An absent address fails on any path that a restriction covers, but it passes on an uncovered
  // path such as /other.
  EXPECT_FALSE(IsAllowed(restrictions, "/scripts/t.dll/info", unknown));
  EXPECT_FALSE(IsAllowed(restrictions, "/scripts/t.dll/ShowImage", unknown));
  EXPECT_TRUE(IsAllowed(restrictions, "/other", unknown));
  EXPECT_TRUE(IsAllowed(restrictions, "/scripts/t.dll/info", std::optional(local)));
}

TEST(IsAllowedTest, Ipv6ClientIsOutsideEveryIpv4Network) {
  std::vector<Restriction> restrictions = {{"/", {*ParseNetwork("0.0.0.0/0")}}};
  EXPECT_TRUE(IsAllowed(restrictions, "/a", Address("192.0.2.7")));
  EXPECT_FALSE(IsAllowed(restrictions, "/a", Address("2001:db8::1")));
}

}  // namespace
}  // namespace lumo::host
