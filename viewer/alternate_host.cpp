/*
 * Finds where an alternate address sends the browser. AsBrowserReads first normalizes the address,
 * SchemeLength spots a scheme, and AlternateHost strips the scheme, slashes, user part and port to
 * leave the lower-case host. IsAllowedAlternate then lets relative addresses through and requires
 * any other host to appear in the list. For example, " \\Evil.com:80/x" reads as "//Evil.com:80/x"
 * and gives "evil.com".
 */
#include "viewer/alternate_host.h"

#include <algorithm>

#include "common/ascii.h"

namespace lumo::viewer {
namespace {

// The address as a browser reads it: "\" as "/", and without the blanks and control
// bytes in front.
std::string AsBrowserReads(std::string_view address) {
  std::string read(address);
  // Backslashes are turned into slashes before anything else, so "\\host" is taken as "//host", as
  // a browser takes it.
  std::replace(read.begin(), read.end(), '\\', '/');
  // Only leading bytes up to 0x20, space included, are dropped; trailing ones stay.
  const auto first = std::find_if(read.begin(), read.end(),
                                  [](char c) { return static_cast<unsigned char>(c) > 0x20; });
  return std::string(first, read.end());
}

// The length of a scheme ("http:") at the start of the address, 0 for none.
size_t SchemeLength(std::string_view address) {
  size_t i = 0;
  // A scheme is letters first, then letters, digits or "+-." from the second character on;
  // "1http:" gives 0 and "http:" gives 5.
  while (i < address.size() && ((address[i] >= 'a' && address[i] <= 'z') ||
                                 (address[i] >= 'A' && address[i] <= 'Z') ||
                                 (i > 0 && std::string_view("0123456789+-.").find(address[i]) !=
                                               std::string_view::npos))) {
    ++i;
  }
  // Without a colon after at least one scheme character there is no scheme, so "abc" gives 0.
  return i > 0 && i < address.size() && address[i] == ':' ? i + 1 : 0;
}

}  // namespace

std::optional<std::string> AlternateHost(std::string_view address) {
  const std::string read = AsBrowserReads(address);
  std::string_view rest = read;
  const size_t scheme = SchemeLength(rest);
  // Neither a scheme nor "//" means a relative address, which has no host.
  if (scheme == 0 && !rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(scheme);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" is used, so "a@b@host" yields "host".
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // A bracketed IPv6 literal keeps its colons, and any port after them, because it is not cut at
  // the first colon.
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  return LowerAscii(host);
}

bool IsAllowedAlternate(std::string_view address, const std::vector<std::string>& hosts) {
  const std::optional<std::string> host = AlternateHost(address);
  // A relative address stays on this host and is always allowed.
  if (!host) return true;
  return !host->empty() && std::any_of(hosts.begin(), hosts.end(), [&](const std::string& allowed) {
    return EqualsIgnoreAsciiCase(allowed, *host);
  });
}

}  // namespace lumo::viewer
