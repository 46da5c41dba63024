#include "host/forwarded.h"

#include <gtest/gtest.h>

namespace lumo::host {
namespace {

IpAddress Address(const char* text) { return *ParseNode(text); }

std::vector<Network> Trusted() {
  return {*ParseNetwork("127.0.0.0/8"), *ParseNetwork("10.0.0.0/8"), *ParseNetwork("::1")};
}

struct Case {
  const char* name;
  HeaderList headers;
  const char* client;
  std::optional<bool> https;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
};

TEST(ForwardedTest, WhatATrustedProxySays) {
  const Case cases[] = {
      {"nothing forwarded", {{"Host", "a"}}, "127.0.0.1", {}, {}, {}},
      {"x-forwarded family",
       {{"X-Forwarded-For", "192.0.2.7"}, {"X-Forwarded-Proto", "https"},
        {"X-Forwarded-Host", "docs.intranet:8443"}, {"X-Forwarded-Port", "8443"}},
       "192.0.2.7", true, "docs.intranet:8443", 8443},
      {"chain: right-most untrusted",
       {{"X-Forwarded-For", "198.51.100.1, 192.0.2.7, 10.1.1.1"}}, "192.0.2.7", {}, {}, {}},
      {"chain of trusted only: left-most", {{"X-Forwarded-For", "10.1.1.1, 10.2.2.2"}},
       "10.1.1.1", {}, {}, {}},
      {"repeated headers join", {{"X-Forwarded-For", "198.51.100.1"}, {"X-Forwarded-For", "10.9.9.9"}},
       "198.51.100.1", {}, {}, {}},
      {"right-most scheme", {{"X-Forwarded-Proto", "http, https"}}, "127.0.0.1", true, {}, {}},
      {"forwarded header",
       {{"Forwarded", "for=192.0.2.60;proto=https;host=docs.intranet, for=10.0.0.5"}},
       "192.0.2.60", true, "docs.intranet", {}},
      {"forwarded quoted ipv6 with port",
       {{"Forwarded", "For=\"[2001:db8:cafe::17]:4711\";Proto=http"}}, "2001:db8:cafe::17",
       false, {}, {}},
      {"forwarded wins over x-forwarded",
       {{"X-Forwarded-For", "198.51.100.9"}, {"X-Forwarded-Proto", "https"},
        {"Forwarded", "for=192.0.2.1"}},
       "192.0.2.1", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ForwardedRequest> seen = ReadForwarded(c.headers, Address("127.0.0.1"), Trusted());
    ASSERT_TRUE(seen);
    EXPECT_EQ(FormatAddress(seen->client), c.client);
    EXPECT_EQ(seen->https, c.https);
    EXPECT_EQ(seen->host, c.host);
    EXPECT_EQ(seen->port, c.port);
  }
}

TEST(ForwardedTest, MalformedValuesFromATrustedProxyAreRefused) {
  const HeaderList kBad[] = {
      {{"X-Forwarded-For", "not-an-address"}},
      {{"X-Forwarded-For", "192.0.2.1, "}},
      {{"X-Forwarded-For", "192.0.2.1/24"}},
      {{"X-Forwarded-Proto", "ftp"}},
      {{"X-Forwarded-Host", "evil\"><script>"}},
      {{"X-Forwarded-Port", "0"}},
      {{"X-Forwarded-Port", "65536"}},
      {{"Forwarded", "for"}},
      {{"Forwarded", "for=unknown"}},
      {{"Forwarded", "for=\"192.0.2.1"}},
      {{"Forwarded", "for=192.0.2.1;host=\"a b\""}},
  };
  for (const HeaderList& headers : kBad) {
    SCOPED_TRACE(headers[0].first + ": " + headers[0].second);
    EXPECT_FALSE(ReadForwarded(headers, Address("127.0.0.1"), Trusted()));
  }
}

TEST(ForwardedTest, AnUntrustedPeerIsTakenAsItIs) {
  HeaderList headers = {{"X-Forwarded-For", "10.0.0.1"}, {"X-Forwarded-Proto", "nonsense"},
                        {"Forwarded", "for=garbage"}};
  std::optional<ForwardedRequest> seen = ReadForwarded(headers, Address("192.0.2.99"), Trusted());
  ASSERT_TRUE(seen);
  EXPECT_EQ(FormatAddress(seen->client), "192.0.2.99");
  EXPECT_FALSE(seen->https || seen->host || seen->port);
}

TEST(ForwardedTest, Nodes) {
  for (const char* good : {"192.0.2.1", "192.0.2.1:80", "2001:db8::1", "[2001:db8::1]",
                           "[2001:db8::1]:80"}) {
    EXPECT_TRUE(ParseNode(good)) << good;
  }
  for (const char* bad : {"", "unknown", "_hidden", "192.0.2.1:", "[::1", "[::1]x", "1.2.3.4:0"}) {
    EXPECT_FALSE(ParseNode(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumo::host
