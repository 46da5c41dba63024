// What a trusted reverse proxy says about the request it passes on: the client's
// address, the scheme, host and port the client used. Read from one kind of header only,
// the one the proxies are set up to write: X-Forwarded-For, -Proto, -Host and -Port, or
// the standard Forwarded header (RFC 7239). The other kind is an ordinary header that a
// client may have sent through the proxy. Only a request whose peer is a trusted proxy is
// read at all. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/framing.h"
#include "host/restrictions.h"

namespace lumo::host {

// The forwarding headers that a trusted proxy writes.
enum class ForwardedHeader {
  kXForwarded,  // X-Forwarded-For, -Proto, -Host and -Port
  kForwarded,   // Forwarded (RFC 7239)
};

struct ForwardedRequest {
  // The peer itself when it is not a trusted proxy; nothing when a trusted proxy did not
  // name the client (an unknown client, whom no --restrict network takes in).
  std::optional<IpAddress> client;
  std::optional<bool> https;         // the scheme the client used, when forwarded
  std::optional<std::string> host;   // the Host the client used, when forwarded
  std::optional<uint16_t> port;      // the port the client used, when forwarded
};

// The client is the right-most address of the forwarded chain that is not itself a
// trusted proxy (the left-most when all are). It is unknown when the chain is missing,
// or when the Forwarded element of a proxy on the way names no "for". From a peer outside
// trusted, the peer and nothing else. Nothing when a forwarded value is malformed: a node
// that is not an IP address, a scheme other than http or https, a host that is not a
// valid Host, a port outside 1 to 65535, an empty value or list item, a Forwarded
// parameter given twice in one element, or a Forwarded header that does not parse.
std::optional<ForwardedRequest> ReadForwarded(const HeaderList& headers, const IpAddress& peer,
                                              const std::vector<Network>& trusted,
                                              ForwardedHeader kind);

// An IP address as a forwarded node: "192.0.2.1", "192.0.2.1:80", "2001:db8::1",
// "[2001:db8::1]" or "[2001:db8::1]:80". Nothing otherwise.
std::optional<IpAddress> ParseNode(std::string_view text);

}  // namespace lumo::host
