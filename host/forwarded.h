// What a trusted reverse proxy says about the request it passes on: the client's
// address, the scheme, host and port the client used. Read from the standard Forwarded
// header when the request has one, otherwise from X-Forwarded-For, -Proto, -Host and
// -Port, never from a mix of the two. Only a request whose peer is a trusted proxy is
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

struct ForwardedRequest {
  IpAddress client;                  // the peer itself when nothing is forwarded
  std::optional<bool> https;         // the scheme the client used, when forwarded
  std::optional<std::string> host;   // the Host the client used, when forwarded
  std::optional<uint16_t> port;      // the port the client used, when forwarded
};

// The client is the right-most address of the forwarded chain that is not itself a
// trusted proxy (the left-most when all are). From a peer outside trusted, the peer and
// nothing else. Nothing when a forwarded value is malformed: a node that is not an IP
// address, a scheme other than http or https, a host that is not a valid Host, a port
// outside 1 to 65535, or a Forwarded header that does not parse.
std::optional<ForwardedRequest> ReadForwarded(const HeaderList& headers, const IpAddress& peer,
                                              const std::vector<Network>& trusted);

// An IP address as a forwarded node: "192.0.2.1", "192.0.2.1:80", "2001:db8::1",
// "[2001:db8::1]" or "[2001:db8::1]:80". Nothing otherwise.
std::optional<IpAddress> ParseNode(std::string_view text);

}  // namespace lumo::host
