/*
 * Parses IP networks, turns socket addresses into IpAddress, tests membership and applies path
 * restrictions. IPv4-mapped IPv6 addresses are stored as IPv4 throughout, so a client on a
 * dual-stack socket matches IPv4 networks. IsAllowed lets a request through only when each
 * restriction whose path prefixes the request path holds the client in one of its networks.
 */
#include "host/restrictions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

#include "common/ascii.h"

namespace lumo::host {
namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address, ::ffff:a.b.c.d.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

IpAddress FromIpv6(const uint8_t* bytes) {
  IpAddress address;
  if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
    address.v4 = true;
    std::memcpy(address.bytes.data(), bytes + 12, 4);
  } else {
    address.v4 = false;
    std::memcpy(address.bytes.data(), bytes, 16);
  }
  return address;
}

}  // namespace

std::optional<Network> ParseNetwork(std::string_view text) {
  size_t slash = text.find('/');
  // Without a slash, the whole text is the address and the prefix stays at the full length.
  std::string address_text(text.substr(0, slash));
  Network network;
  unsigned bits;
  uint8_t raw[16];
  if (inet_pton(AF_INET, address_text.c_str(), raw) == 1) {
    network.base.v4 = true;
    std::memcpy(network.base.bytes.data(), raw, 4);
    bits = 32;
  } else if (inet_pton(AF_INET6, address_text.c_str(), raw) == 1) {
    network.base = FromIpv6(raw);
    bits = 128;
  } else {
    return std::nullopt;
  }
  network.prefix = bits;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), network.prefix);
    // The prefix must be present after a slash, be all digits and be at most 32 or 128.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        network.prefix > bits) {
      return std::nullopt;
    }
  }
  // "::ffff:10.0.0.0/104" is the IPv4 network 10.0.0.0/8.
  if (bits == 128 && network.base.v4) {
    // A mapped address fixes its first 96 bits, so a shorter prefix names no IPv4 network.
    if (network.prefix < 96) return std::nullopt;
    network.prefix -= 96;
  }
  return network;
}

std::optional<IpAddress> AddressOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    IpAddress result;
    std::memcpy(result.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return result;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return FromIpv6(reinterpret_cast<const uint8_t*>(&v6->sin6_addr));
  }
  return std::nullopt;
}

std::string FormatAddress(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(address.v4 ? AF_INET : AF_INET6, address.bytes.data(), text, sizeof text);
  return text;
}

bool Contains(const Network& network, const IpAddress& address) {
  // An IPv4 network never contains an IPv6 address, nor the reverse.
  if (network.base.v4 != address.v4) return false;
  unsigned full_bytes = network.prefix / 8;
  if (std::memcmp(network.base.bytes.data(), address.bytes.data(), full_bytes) != 0) return false;
  unsigned rest = network.prefix % 8;
  if (rest == 0) return true;
  // Example: /12 compares byte 0 whole, then byte 1 under the mask 0xf0.
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (network.base.bytes[full_bytes] & mask) == (address.bytes[full_bytes] & mask);
}

bool IsAllowed(const std::vector<Restriction>& restrictions, std::string_view path,
               const IpAddress& client) {
  for (const Restriction& restriction : restrictions) {
    // The path match ignores ASCII case and is a plain prefix test.
    if (!StartsWithIgnoreAsciiCase(path, restriction.path)) continue;
    bool inside = false;
    for (const Network& network : restriction.networks)
      inside = inside || Contains(network, client);
    // Any applying restriction whose networks all miss refuses; when no restriction applies, the
    // request is allowed.
    if (!inside) return false;
  }
  return true;
}

bool IsAllowed(const std::vector<Restriction>& restrictions, std::string_view path,
               const std::optional<IpAddress>& client) {
  if (client) return IsAllowed(restrictions, path, *client);
  // With no known client, any restriction that applies to the path refuses.
  for (const Restriction& restriction : restrictions) {
    if (StartsWithIgnoreAsciiCase(path, restriction.path)) return false;
  }
  return true;
}

}  // namespace lumo::host
