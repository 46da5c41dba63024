/*
 * Tests ReadForwarded, which takes a request's headers, the peer address, the trusted networks and
 * the header kind to read. It returns the client, scheme, host and port that a trusted peer
 * reports, or nothing when what it reports is malformed. Only the chosen kind of header is read,
 * and a peer outside the trusted networks has its headers ignored. ParseNode, which reads one node
 * with an optional port, is tested on its own.
 */
#include "host/forwarded.h"

#include <gtest/gtest.h>

namespace lumo::host {
namespace {

// Dereferences the result without a check, so it is only given text that parses.
IpAddress Address(const char* text) { return *ParseNode(text); }

std::vector<Network> Trusted() {
  return {*ParseNetwork("127.0.0.0/8"), *ParseNetwork("10.0.0.0/8"), *ParseNetwork("::1")};
}

constexpr ForwardedHeader kX = ForwardedHeader::kXForwarded;
constexpr ForwardedHeader kStandard = ForwardedHeader::kForwarded;

std::string ClientOf(const ForwardedRequest& request) {
  return request.client ? FormatAddress(*request.client) : "unknown";
}

struct Case {
  const char* name;
  ForwardedHeader kind;
  HeaderList headers;
  const char* client;  // "unknown": not named
  std::optional<bool> https;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
};

TEST(ForwardedTest, WhatATrustedProxySays) {
  const HeaderList both = {{"X-Forwarded-For", "198.51.100.9"}, {"X-Forwarded-Proto", "https"},
                           {"Forwarded", "for=192.0.2.1;host=b.example"}};
  const Case cases[] = {
      {"x-forwarded family", kX,
       {{"X-Forwarded-For", "192.0.2.7"}, {"X-Forwarded-Proto", "https"},
        {"X-Forwarded-Host", "docs.intranet:8443"}, {"X-Forwarded-Port", "8443"}},
       "192.0.2.7", true, "docs.intranet:8443", 8443},
      {"chain: right-most untrusted", kX,
       {{"X-Forwarded-For", "198.51.100.1, 192.0.2.7, 10.1.1.1"}}, "192.0.2.7", {}, {}, {}},
      {"chain of trusted only: left-most", kX, {{"X-Forwarded-For", "10.1.1.1, 10.2.2.2"}},
       "10.1.1.1", {}, {}, {}},
      {"repeated headers join", kX,
       {{"X-Forwarded-For", "198.51.100.1"}, {"X-Forwarded-For", "10.9.9.9"}}, "198.51.100.1",
       {}, {}, {}},
      {"forwarded header", kStandard,
       {{"Forwarded", "for=192.0.2.60;proto=https;host=docs.intranet, for=10.0.0.5"}},
       "192.0.2.60", true, "docs.intranet", {}},
      {"forwarded quoted ipv6 with port", kStandard,
       {{"Forwarded", "For=\"[2001:db8:cafe::17]:4711\";Proto=http"}}, "2001:db8:cafe::17",
       false, {}, {}},
      // Only the chosen kind counts; the other is whatever the client sent through.
      {"x-forwarded ignores Forwarded", kX, both, "198.51.100.9", true, {}, {}},
      {"forwarded ignores X-Forwarded", kStandard, both, "192.0.2.1", {}, "b.example", {}},
      {"x-forwarded ignores an empty Forwarded", kX,
       {{"X-Forwarded-For", "198.51.100.9"}, {"Forwarded", ""}}, "198.51.100.9", {}, {}, {}},
      // A trusted peer that names no client is never taken for the client: it is unknown.
      {"nothing forwarded", kX, {{"Host", "a"}}, "unknown", {}, {}, {}},
      {"nothing forwarded, Forwarded read", kStandard, {{"Host", "a"}}, "unknown", {}, {}, {}},
      {"only the other kind", kX, {{"Forwarded", "for=127.0.0.1"}}, "unknown", {}, {}, {}},
      {"only the other kind, Forwarded read", kStandard, {{"X-Forwarded-For", "127.0.0.1"}},
       "unknown", {}, {}, {}},
      {"scheme without a client", kX, {{"X-Forwarded-Proto", "http, https"}}, "unknown", true,
       {}, {}},
      {"nearest element names no node", kStandard,
       {{"Forwarded", "for=127.0.0.1, proto=https"}}, "unknown", true, {}, {}},
      {"a proxy further on names no node", kStandard,
       {{"Forwarded", "for=127.0.0.1, proto=http, for=10.0.0.7"}}, "unknown", false, {}, {}},
  };
  // The peer is trusted, so every case's headers are read. An unset https, host or port means the
  // forwarded headers did not give one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ForwardedRequest> seen =
        ReadForwarded(c.headers, Address("127.0.0.1"), Trusted(), c.kind);
    ASSERT_TRUE(seen);
    EXPECT_EQ(ClientOf(*seen), c.client);
    EXPECT_EQ(seen->https, c.https);
    EXPECT_EQ(seen->host, c.host);
    EXPECT_EQ(seen->port, c.port);
  }
}

// A single bad value refuses the whole request. This covers unknown or empty schemes, empty or
// trailing list items, ports 0 and 65536, unclosed quotes, values that are no address, and a
// parameter given twice in one element, even in another letter case.
TEST(ForwardedTest, MalformedValuesFromATrustedProxyAreRefused) {
  const std::pair<ForwardedHeader, HeaderList> kBad[] = {
      {kX, {{"X-Forwarded-For", "not-an-address"}}},
      {kX, {{"X-Forwarded-For", "192.0.2.1, "}}},
      {kX, {{"X-Forwarded-For", ""}}},
      {kX, {{"X-Forwarded-For", "192.0.2.1/24"}}},
      {kX, {{"X-Forwarded-Proto", "ftp"}}},
      {kX, {{"X-Forwarded-Proto", ""}}},
      {kX, {{"X-Forwarded-Proto", "https,"}}},
      {kX, {{"X-Forwarded-Host", "evil\"><script>"}}},
      {kX, {{"X-Forwarded-Host", ""}}},
      {kX, {{"X-Forwarded-Host", "x:9200:1"}}},
      {kX, {{"X-Forwarded-Port", "0"}}},
      {kX, {{"X-Forwarded-Port", "65536"}}},
      {kX, {{"X-Forwarded-Port", ""}}},
      {kStandard, {{"Forwarded", "for"}}},
      {kStandard, {{"Forwarded", "for=unknown"}}},
      {kStandard, {{"Forwarded", "for=\"192.0.2.1"}}},
      {kStandard, {{"Forwarded", "for=192.0.2.1;host=\"a b\""}}},
      {kStandard, {{"Forwarded", ""}}},
      {kStandard, {{"Forwarded", "for="}}},
      {kStandard, {{"Forwarded", "for=\"\""}}},
      {kStandard, {{"Forwarded", "for=192.0.2.1,"}}},
      {kStandard, {{"Forwarded", "for=192.0.2.1;;proto=https"}}},
      {kStandard, {{"Forwarded", "for=192.0.2.1;for=127.0.0.1"}}},
      {kStandard, {{"Forwarded", "for=192.0.2.1;FOR=\"127.0.0.1\""}}},
      {kStandard, {{"Forwarded", "for=192.0.2.1;proto=http;proto=https"}}},
      {kStandard, {{"Forwarded", "for =192.0.2.1"}}},
  };
  for (const auto& [kind, headers] : kBad) {
    SCOPED_TRACE(headers[0].first + ": " + headers[0].second);
    // The peer is trusted, so each header list is parsed, and none may yield a request.
    EXPECT_FALSE(ReadForwarded(headers, Address("127.0.0.1"), Trusted(), kind));
  }
}

TEST(ForwardedTest, AnUntrustedPeerIsTakenAsItIs) {
  HeaderList headers = {{"X-Forwarded-For", "10.0.0.1"}, {"X-Forwarded-Proto", "nonsense"},
                        {"Forwarded", "for=garbage"}};
  for (ForwardedHeader kind : {kX, kStandard}) {
    std::optional<ForwardedRequest> seen =
        ReadForwarded(headers, Address("192.0.2.99"), Trusted(), kind);
    ASSERT_TRUE(seen);
    EXPECT_EQ(ClientOf(*seen), "192.0.2.99");
    // Checks only that https, host and port are all unset, not what they would hold.
    EXPECT_FALSE(seen->https || seen->host || seen->port);
  }
}

TEST(ForwardedTest, Nodes) {
  for (const char* good : {"192.0.2.1", "192.0.2.1:80", "2001:db8::1", "[2001:db8::1]",
                           "[2001:db8::1]:80"}) {
    EXPECT_TRUE(ParseNode(good)) << good;
  }
  // Refused: "unknown", a name starting with an underscore, a colon with no port after it, an
  // unclosed or trailed bracket, and port 0.
  for (const char* bad : {"", "unknown", "_hidden", "192.0.2.1:", "[::1", "[::1]x", "1.2.3.4:0"}) {
    EXPECT_FALSE(ParseNode(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumo::host
