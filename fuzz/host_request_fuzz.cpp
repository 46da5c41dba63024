// The host's checks of a request head before routing: path normalisation and mount
// matching, Host validation, framing and size checks, and the forwarded headers of a
// trusted proxy. Input: the request target (already percent-decoded, as libmicrohttpd
// hands it over) on the first line, then one header per line as "Name: value". The
// peer is 127.0.0.1; loopback and 10.0.0.0/8 are trusted proxies, read with either kind
// of forwarding header.
#include <initializer_list>

#include "fuzz/fuzz_input.h"
#include "host/forwarded.h"
#include "host/framing.h"
#include "host/restrictions.h"
#include "host/url_path.h"

namespace {

using lumo::fuzz::Fail;
namespace host = lumo::host;

host::HeaderList HeadersOf(std::string_view lines) {
  host::HeaderList headers;
  while (!lines.empty()) {
    const size_t end = std::min(lines.find('\n'), lines.size());
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    headers.emplace_back(line.substr(0, colon), value);
  }
  return headers;
}

void CheckPath(std::string_view target) {
  const std::optional<std::string> path = host::NormalisePath(target.substr(0, target.find('?')));
  if (!path) return;
  if (!path->starts_with('/') || path->find("//") != std::string::npos ||
      path->find("/./") != std::string::npos || path->find("/../") != std::string::npos ||
      path->ends_with("/.") || path->ends_with("/..")) {
    Fail("a normalised path holds an empty, \".\" or \"..\" segment");
  }
  if (host::NormalisePath(*path) != path) Fail("normalising a normalised path changes it");
  std::string path_info;
  if (host::MatchMount(*path, "/scripts/lumoweb.dll", &path_info) && !path_info.empty() &&
      !path_info.starts_with('/')) {
    Fail("the path info of a mount match does not begin with \"/\"");
  }
}

void CheckHost(std::string_view value) {
  if (!host::IsValidHostHeader(value)) return;
  const std::string name = host::HostWithoutPort(value);
  if (!value.starts_with(name)) Fail("the host name is not the front of the Host");
  if (const std::optional<uint16_t> port = host::PortOfHost(value);
      port && value != name + ":" + std::to_string(*port) &&
      !value.substr(name.size() + 1).starts_with('0')) {
    Fail("the port is not what follows the host name");
  }
}

// A node's address, written out and parsed again, is the same address.
void CheckNode(std::string_view value) {
  const std::optional<host::IpAddress> node = host::ParseNode(value);
  if (!node) return;
  const std::string text = host::FormatAddress(*node);
  const std::optional<host::IpAddress> again = host::ParseNode(text);
  if (!again || *again != *node) Fail("a node's address does not parse back to itself");
}

std::vector<host::Network> Trusted() {
  std::vector<host::Network> trusted;
  for (const char* text : {"127.0.0.0/8", "::1", "10.0.0.0/8"}) trusted.push_back(*host::ParseNetwork(text));
  return trusted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<host::Network> trusted = Trusted();
  static const host::IpAddress peer = host::ParseNetwork("127.0.0.1")->base;
  const std::string_view input = lumo::fuzz::AsText(data, size);
  const size_t newline = std::min(input.find('\n'), input.size());
  const std::string_view target = input.substr(0, newline);
  const host::HeaderList headers = HeadersOf(input.substr(std::min(newline + 1, input.size())));

  CheckPath(target);
  host::RawPathHasEncodedNul(target);
  host::RawQuery(target);
  host::FramingRefusal(headers);
  host::SizeRefusal(target, headers);
  for (const auto& [name, value] : headers) {
    CheckHost(value);
    CheckNode(value);
    host::ParseNetwork(value);
  }
  for (const auto kind : {host::ForwardedHeader::kXForwarded, host::ForwardedHeader::kForwarded}) {
    if (const auto forwarded = host::ReadForwarded(headers, peer, trusted, kind)) {
      if (forwarded->host && !host::IsValidHostHeader(*forwarded->host)) Fail("an invalid forwarded Host");
      if (forwarded->port && *forwarded->port == 0) Fail("a forwarded port 0");
    }
  }
  return 0;
}
