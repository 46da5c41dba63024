/*
 * Pure string helpers used before routing. NormalisePath cleans a path that was decoded once, and
 * MatchMount splits that path against a mount. The Host helpers check a Host header and split it
 * into name and port. The encoders turn paths and URLs back into text that is safe in a header.
 * Nothing here decodes percent escapes; AppendEncoded only produces them.
 */
#include "host/url_path.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "common/ascii.h"

namespace lumo::host {

std::optional<std::string> NormalisePath(std::string_view decoded) {
  if (decoded.empty() || decoded.front() != '/') return std::nullopt;
  for (unsigned char c : BytesOf(decoded)) {
    // Bytes from 0x80 up pass, so UTF-8 names survive; only the C0 controls and DEL are refused.
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  std::vector<std::string_view> segments;
  // A path that ends in "/", "." or ".." names a directory and keeps its final "/".
  bool trailing_slash = false;
  size_t pos = 1;
  // The "<=" lets a final "/" produce one empty segment. "/a//b/./../c/" leaves the segments a and
  // c with trailing_slash set, giving "/a/c/"; "/" alone gives "/".
  while (pos <= decoded.size()) {
    size_t end = std::min(decoded.find('/', pos), decoded.size());
    std::string_view segment = decoded.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty() || segment == ".") {
      trailing_slash = true;  // a repeated "/" merges; "." names the same directory
    } else if (segment == "..") {
      // A ".." with nothing to pop would leave the root, so "/.." is refused.
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
      trailing_slash = true;
    } else {
      segments.push_back(segment);
      trailing_slash = false;
    }
  }
  std::string path;
  for (std::string_view segment : segments) {
    path += '/';
    path += segment;
  }
  if (path.empty() || trailing_slash) path += '/';
  return path;
}

bool MatchMount(std::string_view path, std::string_view mount, std::string* path_info) {
  if (!path.starts_with(mount)) return false;
  std::string_view rest = path.substr(mount.size());
  // Mount "/app" matches "/app" (path_info "") and "/app/x" (path_info "/x"), but not "/apple";
  // path_info is left untouched when there is no match.
  if (!rest.empty() && rest.front() != '/') return false;
  *path_info = std::string(rest);
  return true;
}

namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// "[...]" around an IPv6 address, as a Host names one.
bool IsBracketedAddress(std::string_view text) {
  if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
  std::string address(text.substr(1, text.size() - 2));
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

}  // namespace

bool IsValidHostHeader(std::string_view host) {
  if (host.empty()) return true;
  if (host.size() > 255) return false;
  // The name: an IPv6 address in brackets, or letters, digits, "-", "." and "_".
  size_t name_end;
  if (host.front() == '[') {
    // Without a "]" the name runs to the end, and IsBracketedAddress then refuses it, as it does
    // for "[::1".
    name_end = std::min(host.find(']'), host.size() - 1) + 1;
    if (!IsBracketedAddress(host.substr(0, name_end))) return false;
  } else {
    name_end = std::min(host.find(':'), host.size());
    if (name_end == 0) return false;
    for (char c : host.substr(0, name_end)) {
      if (!IsNameCharacter(c)) return false;
    }
  }
  if (name_end == host.size()) return true;
  // Then ":" and a port of 1 to 5 digits, at most 65535.
  std::string_view port = host.substr(name_end);
  // The port part includes its ":", so 2 to 6 bytes allow 1 to 5 digits; "x:9200:1", at 7 bytes,
  // fails here.
  if (port.size() < 2 || port.size() > 6 || port.front() != ':') return false;
  unsigned number = 0;
  auto [end, error] = std::from_chars(port.data() + 1, port.data() + port.size(), number);
  // from_chars accepts no sign or space, and end must reach the last byte, so ":8a" is refused.
  return error == std::errc() && end == port.data() + port.size() && number <= 65535;
}

std::string HostAndPort(std::string_view address, unsigned port) {
  // Any ":" is taken to mean IPv6: ("::1", 80) gives "[::1]:80".
  bool v6 = address.find(':') != std::string_view::npos;
  std::string host = v6 ? "[" + std::string(address) + "]" : std::string(address);
  return host + ":" + std::to_string(port);
}

std::string HostWithoutPort(std::string_view host) {
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    // An unclosed "[" returns the whole text.
    return std::string(close == std::string_view::npos ? host : host.substr(0, close + 1));
  }
  return std::string(host.substr(0, host.find(':')));
}

std::optional<uint16_t> PortOfHost(std::string_view host) {
  std::string name = HostWithoutPort(host);
  // For "[::1]:80" the name is "[::1]", host[5] is ":" and the digits are "80". A Host with no
  // ":", or with nothing after it, gives nothing; port 0 is refused too.
  if (name.size() + 1 >= host.size() || host[name.size()] != ':') return std::nullopt;
  std::string_view digits = host.substr(name.size() + 1);
  unsigned port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

bool RawPathHasEncodedNul(std::string_view raw_target) {
  std::string_view path = raw_target.substr(0, raw_target.find('?'));
  // Only a "%00" in the path counts; one after the first "?" belongs to the query.
  for (size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] == '%' && path[i + 1] == '0' && path[i + 2] == '0') return true;
  }
  return false;
}

std::string RawQuery(std::string_view raw_target) {
  size_t mark = raw_target.find('?');
  return mark == std::string_view::npos ? std::string() : std::string(raw_target.substr(mark + 1));
}

namespace {

void AppendEncoded(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // Upper-case hex with the high nibble first: a space (0x20) becomes "%20".
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// The bytes a URL path may hold as they are: RFC 3986's unreserved characters, its
// sub-delimiters, ":", "@" and "/".
bool IsKeptInPath(unsigned char c) {
  constexpr std::string_view kKept = "/-._~!$&'()*+,;=:@";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string EncodeControlBytes(std::string_view url) {
  std::string encoded;
  for (unsigned char c : BytesOf(url)) {
    // Bytes from 0x80 up pass unchanged; only the controls, the space and DEL are escaped.
    if (c < 0x21 || c == 0x7f) {
      AppendEncoded(encoded, c);
    } else {
      encoded += static_cast<char>(c);
    }
  }
  return encoded;
}

std::string EncodePath(std::string_view decoded) {
  std::string encoded;
  for (unsigned char c : BytesOf(decoded)) {
    if (IsKeptInPath(c)) {
      encoded += static_cast<char>(c);
    } else {
      AppendEncoded(encoded, c);
    }
  }
  return encoded;
}

}  // namespace lumo::host
