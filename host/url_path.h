// Request paths and Host headers as the host sees them before routing. The path
// arrives percent-decoded once by libmicrohttpd and is never decoded again here.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::host {

// The path with repeated "/" merged, "." segments dropped and ".." segments
// resolved (a path ending in "." or ".." keeps its trailing "/"). Nothing when the
// path does not begin with "/", when ".." would climb above the root, or when it
// holds a control character.
std::optional<std::string> NormalisePath(std::string_view decoded);

// Whether the normalised path is the mount path or begins with it followed by "/";
// then path_info receives the rest ("" or beginning with "/").
bool MatchMount(std::string_view path, std::string_view mount, std::string* path_info);

// Whether a Host header is empty or holds at most 255 bytes: a name of letters, digits,
// "-", "." and "_", or an IPv6 address in brackets, optionally followed by ":" and a
// port of 1 to 5 digits (at most 65535). "x:9200:1", "[::1", ":" and "a:" are not.
bool IsValidHostHeader(std::string_view host);

// "ADDR:PORT", with brackets around an IPv6 address: the Host a request without one
// stands for.
std::string HostAndPort(std::string_view address, unsigned port);

// The host name of a Host header without its port: "a.b:80" gives "a.b",
// "[::1]:80" gives "[::1]".
std::string HostWithoutPort(std::string_view host);

// The port a Host header ends in ("a.b:8080", "[::1]:80"); nothing without one.
std::optional<uint16_t> PortOfHost(std::string_view host);

// Whether the raw request target carries an encoded NUL ("%00") in its path, which
// would cut the decoded path short.
bool RawPathHasEncodedNul(std::string_view raw_target);

// The raw query of a request target: everything after the first "?", or "".
std::string RawQuery(std::string_view raw_target);

// A URL with every byte below 0x21 and 0x7F percent-encoded: a valid Location value (no
// CR or LF can end the header) with the URL's meaning kept.
std::string EncodeControlBytes(std::string_view url);

// A decoded path written as a URL path: every byte but letters, digits, "/" and
// -._~!$&'()*+,;=:@ percent-encoded ("/my docs/" gives "/my%20docs/"; "%", "?", "#" and
// "\" are encoded too, so the result reads back as the same path).
std::string EncodePath(std::string_view decoded);

}  // namespace lumo::host
