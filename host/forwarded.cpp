#include "host/forwarded.h"

#include <charconv>

#include "common/ascii.h"
#include "host/url_path.h"

namespace lumo::host {
namespace {

// Every value of the headers named name, in order, joined with ", " as one list.
std::optional<std::string> Joined(const HeaderList& headers, std::string_view name) {
  std::optional<std::string> joined;
  for (const auto& [header, value] : headers) {
    if (!EqualsIgnoreAsciiCase(header, name)) continue;
    joined = joined ? *joined + ", " + value : value;
  }
  return joined;
}

// The comma-separated items of a list, trimmed; commas inside quotes do not split.
std::vector<std::string_view> SplitList(std::string_view list, char separator) {
  std::vector<std::string_view> items;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] == '"') quoted = !quoted;
    if (i == list.size() || (list[i] == separator && !quoted)) {
      items.push_back(TrimBlanks(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  return items;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  unsigned port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 ||
      port > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

std::optional<bool> ParseScheme(std::string_view text) {
  if (EqualsIgnoreAsciiCase(text, "https")) return true;
  if (EqualsIgnoreAsciiCase(text, "http")) return false;
  return std::nullopt;
}

bool IsTrusted(const IpAddress& address, const std::vector<Network>& trusted) {
  for (const Network& network : trusted) {
    if (Contains(network, address)) return true;
  }
  return false;
}

// What one proxy recorded: the node it received the request from, and optionally the
// scheme and Host that request used.
struct Hop {
  std::string_view node, proto, host;
};

// "for=...;proto=...;host=..." elements of a Forwarded header, in order.
std::optional<std::vector<Hop>> ParseForwardedHeader(std::string_view text) {
  std::vector<Hop> hops;
  for (std::string_view element : SplitList(text, ',')) {
    Hop hop;
    for (std::string_view pair : SplitList(element, ';')) {
      if (pair.empty()) continue;
      size_t equals = pair.find('=');
      if (equals == std::string_view::npos || equals == 0) return std::nullopt;
      std::string_view name = pair.substr(0, equals);
      std::string_view value = pair.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      } else if (value.find('"') != std::string_view::npos || value.empty()) {
        return std::nullopt;
      }
      if (EqualsIgnoreAsciiCase(name, "for")) hop.node = value;
      if (EqualsIgnoreAsciiCase(name, "proto")) hop.proto = value;
      if (EqualsIgnoreAsciiCase(name, "host")) hop.host = value;
    }
    hops.push_back(hop);
  }
  return hops;
}

// The right-most value of a list: the one the nearest proxy wrote.
std::optional<std::string_view> LastItem(const std::optional<std::string>& list) {
  if (!list) return std::nullopt;
  return SplitList(*list, ',').back();
}

}  // namespace

std::optional<IpAddress> ParseNode(std::string_view text) {
  std::string_view address = text;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !ParsePort(rest.substr(1)))) return std::nullopt;
    address = text.substr(1, close - 1);
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos &&
                                             text.find(':', colon + 1) == std::string_view::npos) {
    if (!ParsePort(text.substr(colon + 1))) return std::nullopt;
    address = text.substr(0, colon);
  }
  if (address.find('/') != std::string_view::npos) return std::nullopt;
  std::optional<Network> network = ParseNetwork(address);
  if (!network) return std::nullopt;
  return network->base;
}

std::optional<ForwardedRequest> ReadForwarded(const HeaderList& headers, const IpAddress& peer,
                                              const std::vector<Network>& trusted) {
  ForwardedRequest request{peer, {}, {}, {}};
  if (!IsTrusted(peer, trusted)) return request;

  std::vector<Hop> hops;
  std::optional<std::string> forwarded = Joined(headers, "Forwarded");
  // The hops below point into these lists.
  std::optional<std::string> for_list, proto_list, host_list, port_list;
  std::optional<std::string_view> port_text;
  if (forwarded) {
    std::optional<std::vector<Hop>> parsed = ParseForwardedHeader(*forwarded);
    if (!parsed) return std::nullopt;
    hops = std::move(*parsed);
  } else {
    for_list = Joined(headers, "X-Forwarded-For");
    proto_list = Joined(headers, "X-Forwarded-Proto");
    host_list = Joined(headers, "X-Forwarded-Host");
    port_list = Joined(headers, "X-Forwarded-Port");
    if (for_list) {
      for (std::string_view node : SplitList(*for_list, ',')) {
        if (node.empty()) return std::nullopt;
        hops.push_back({node, {}, {}});
      }
    }
    Hop last{{}, LastItem(proto_list).value_or(""), LastItem(host_list).value_or("")};
    if (hops.empty() && (!last.proto.empty() || !last.host.empty())) hops.push_back({});
    if (!hops.empty()) {
      hops.back().proto = last.proto;
      hops.back().host = last.host;
    }
    port_text = LastItem(port_list);
  }

  // The client: right to left, the first node that is not a trusted proxy.
  const Hop* chosen = nullptr;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    chosen = &*hop;
    if (hop->node.empty()) continue;  // a hop that names no node (X-Forwarded-Proto alone)
    std::optional<IpAddress> node = ParseNode(hop->node);
    if (!node) return std::nullopt;
    request.client = *node;
    if (!IsTrusted(*node, trusted)) break;
  }
  if (forwarded && chosen == nullptr) return request;
  // X-Forwarded-Proto and -Host describe the request that reached the nearest proxy.
  const Hop* described = forwarded ? chosen : (hops.empty() ? nullptr : &hops.back());
  if (described != nullptr && !described->proto.empty()) {
    request.https = ParseScheme(described->proto);
    if (!request.https) return std::nullopt;
  }
  if (described != nullptr && !described->host.empty()) {
    if (!IsValidHostHeader(described->host)) return std::nullopt;
    request.host = std::string(described->host);
  }
  if (port_text) {
    request.port = ParsePort(*port_text);
    if (!request.port) return std::nullopt;
  }
  return request;
}

}  // namespace lumo::host
