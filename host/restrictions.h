// --restrict: keep paths to some client networks. A request whose normalised path
// begins with a restriction's path (ASCII letter case ignored) must come from one of
// that restriction's networks, for every restriction that matches. An IPv4 address
// mapped into IPv6 counts as IPv4. Immutable after parsing; safe from any thread.
#pragma once

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::host {

// An IPv4 or IPv6 address; IPv4 keeps its 4 bytes at the front.
struct IpAddress {
  bool v4 = true;
  std::array<uint8_t, 16> bytes{};

  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;
};

struct Network {
  IpAddress base;
  unsigned prefix = 0;  // number of leading bits that must agree
};

struct Restriction {
  std::string path;  // normalised, begins with "/"
  std::vector<Network> networks;
};

// "ADDR" or "ADDR/BITS", IPv4 or IPv6; an IPv4-mapped IPv6 network becomes IPv4.
// Nothing for malformed text or a prefix longer than the address.
std::optional<Network> ParseNetwork(std::string_view text);

// The address of a socket (IPv4, or IPv6 with mapped IPv4 unwrapped).
std::optional<IpAddress> AddressOf(const sockaddr* address);

// The address as text, IPv4 dotted or IPv6 in its short form.
std::string FormatAddress(const IpAddress& address);

bool Contains(const Network& network, const IpAddress& address);

// Whether every restriction whose path prefixes this path lets the client in.
bool IsAllowed(const std::vector<Restriction>& restrictions, std::string_view path,
               const IpAddress& client);

// The same for a client that may be unknown (nothing): an unknown client is let in only
// where no restriction applies.
bool IsAllowed(const std::vector<Restriction>& restrictions, std::string_view path,
               const std::optional<IpAddress>& client);

}  // namespace lumo::host
