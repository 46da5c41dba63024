/*
 * Runs the host's URL and Host-header helpers against tables of inputs and expected answers. Each
 * loop wraps its input in SCOPED_TRACE, so a failing row names itself. Paths are normalised and
 * then matched against mounts. Host headers are checked for characters, length and shape, or built
 * and trimmed. Raw request targets are searched for an encoded NUL and split at the query. Decoded
 * paths are percent-encoded again before they go back into a Location header.
 */
#include "host/url_path.h"

#include <gtest/gtest.h>

#include <utility>

namespace lumo::host {
namespace {

// A null output means NormalisePath must refuse the input. "/a/../../x/.." goes "/a", then "/",
// then above the root before coming back down, so a climb above the root part-way through is
// refused even though the path ends inside it.
TEST(NormalisePathTest, MergesSlashesAndResolvesDotSegments) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"/", "/"},
      {"/a", "/a"},
      {"/a/", "/a/"},
      {"//a///b", "/a/b"},
      {"/a//", "/a/"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a/"},
      {"/a/b/..", "/a/"},
      {"/a/b/../c", "/a/c"},
      {"/a/../../x/..", nullptr},
      {"/scripts/x/../test.dll/./echo", "/scripts/test.dll/echo"},
      {"/a/..", "/"},
      {"/...", "/..."},
      {"/a%2Fb", "/a%2Fb"},  // never decoded again
      {"/a b/c", "/a b/c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    std::optional<std::string> path = NormalisePath(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(path);
    } else {
      // ASSERT_TRUE ends the test at once if the value is missing, so the next line never
      // dereferences an empty optional.
      ASSERT_TRUE(path);
      EXPECT_EQ(*path, c.out);
    }
  }
}

// Refuses the empty path and relative paths, any climb above the root, CR, LF and DEL bytes, and
// the asterisk and absolute-URI forms of a request target.
TEST(NormalisePathTest, RefusesClimbingAboveTheRootAndOddPaths) {
  for (const char* in : {"", "a/b", "/..", "/../a", "/a/../..", "//..//a", "/a\nb", "/a\rb",
                         "/\x7f", "*", "http://x/"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(NormalisePath(in));
  }
}

// The mount matches only on whole segments and case-sensitively, and the rest of the path comes
// back as info. The seed value "unchanged" shows that a bare match overwrites info with the empty
// string.
TEST(MatchMountTest, WholeSegmentsOnly) {
  std::string info = "unchanged";
  EXPECT_TRUE(MatchMount("/scripts/t.dll", "/scripts/t.dll", &info));
  EXPECT_EQ(info, "");
  EXPECT_TRUE(MatchMount("/scripts/t.dll/info", "/scripts/t.dll", &info));
  EXPECT_EQ(info, "/info");
  EXPECT_TRUE(MatchMount("/scripts/t.dll/", "/scripts/t.dll", &info));
  EXPECT_EQ(info, "/");
  EXPECT_FALSE(MatchMount("/scripts/t.dllx", "/scripts/t.dll", &info));
  EXPECT_FALSE(MatchMount("/scripts", "/scripts/t.dll", &info));
  EXPECT_FALSE(MatchMount("/SCRIPTS/t.dll", "/scripts/t.dll", &info));
}

TEST(HostHeaderTest, AllowedCharacters) {
  for (const char* host : {"", "localhost", "a-b.c_d:8080", "[::1]:443", "EXAMPLE.COM"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(IsValidHostHeader(host));
  }
  for (const char* host : {"a b", "a<b", "a/b", "a\"b", "a'b", "a%b", "a@b", "a\tb", "ä"}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(IsValidHostHeader(host));
  }
  // 255 characters is the longest accepted header; 256 is refused.
  EXPECT_TRUE(IsValidHostHeader(std::string(255, 'a')));
  EXPECT_FALSE(IsValidHostHeader(std::string(256, 'a')));
}

// A name, or an IPv6 address in brackets, then at most one port.
TEST(HostHeaderTest, Shape) {
  for (const char* host : {"a:0", "a:65535", "[2001:db8::1]", "[::ffff:192.0.2.1]:80",
                           "192.0.2.1:8080"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(IsValidHostHeader(host));
  }
  // Refused: a second colon, unbalanced or empty brackets, a name before or after brackets, an
  // empty port, a port above 65535, a port with leading zeros, and an unbracketed IPv6 address.
  for (const char* host : {"x:9200:1", "[::1", ":", ":80", "a:", "a:65536", "a:008080",
                           "[::1]:", "[::1]x", "[::1]:80:1", "[]", "[a.b]", "a[::1]",
                           "[::1]]", "a]:80", "::1"}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(IsValidHostHeader(host));
  }
}

TEST(HostHeaderTest, HostAndPortOfALocalAddress) {
  EXPECT_EQ(HostAndPort("127.0.0.1", 8080), "127.0.0.1:8080");
  // The IPv6 literal gets brackets, so its own colons cannot be read as the port separator.
  EXPECT_EQ(HostAndPort("::1", 80), "[::1]:80");
}

// Only a trailing port is cut; the colons inside brackets stay.
TEST(HostHeaderTest, WithoutPort) {
  EXPECT_EQ(HostWithoutPort("a.b:80"), "a.b");
  EXPECT_EQ(HostWithoutPort("a.b"), "a.b");
  EXPECT_EQ(HostWithoutPort("[::1]:80"), "[::1]");
  EXPECT_EQ(HostWithoutPort("[::1]"), "[::1]");
}

// Only the path before the first '?' is searched for %00. RawQuery returns everything after that
// '?' undecoded, later '?' included, and "" both for a bare '?' and for no query.
TEST(RawTargetTest, EncodedNulAndQuery) {
  EXPECT_TRUE(RawPathHasEncodedNul("/a%00b"));
  EXPECT_FALSE(RawPathHasEncodedNul("/a%01"));
  EXPECT_FALSE(RawPathHasEncodedNul("/a?x=%00"));  // the query is the extension's business
  EXPECT_EQ(RawQuery("/a?b=1&c=%41+d?e"), "b=1&c=%41+d?e");
  EXPECT_EQ(RawQuery("/a?"), "");
  EXPECT_EQ(RawQuery("/a"), "");
}

// A path written back into a Location header must read back as itself and never as
// another host ("/\\evil" is "//evil" to browsers).
TEST(EncodePathTest, KeepsOnlyWhatAPathMayHoldAsItIs) {
  // Letters, digits, "-._~", the sub-delimiters, ':', '@' and '/' pass unchanged. Every other byte
  // becomes upper-case %XX, '%' itself and each byte of a multi-byte UTF-8 character included.
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"/docs/", "/docs/"},
      {"/my docs/", "/my%20docs/"},
      {"/a?b#c%d/", "/a%3Fb%23c%25d/"},
      {"/\\evil.example/", "/%5Cevil.example/"},
      {"/\xC3\xA9t\xC3\xA9/", "/%C3%A9t%C3%A9/"},
      {"/a\"<b>\x7F/", "/a%22%3Cb%3E%7F/"},
      {"/Az09-._~!$&'()*+,;=:@/", "/Az09-._~!$&'()*+,;=:@/"},
  };
  for (const auto& [decoded, encoded] : kCases) EXPECT_EQ(EncodePath(decoded), encoded) << decoded;
}

}  // namespace
}  // namespace lumo::host
