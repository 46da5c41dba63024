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

bool IsTokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// What one proxy recorded: the node it received the request from (empty: not named), and
// optionally the scheme and Host that request used.
struct Hop {
  std::string_view node, proto, host;
};

// "for=...;proto=...;host=..." elements of a Forwarded header, in order. Nothing for an
// empty element or parameter, a parameter given twice in one element, or a value that
// is neither a token nor a whole quoted string.
std::optional<std::vector<Hop>> ParseForwardedHeader(std::string_view text) {
  std::vector<Hop> hops;
  for (std::string_view element : SplitList(text, ',')) {
    if (element.empty()) return std::nullopt;
    Hop hop;
    std::vector<std::string_view> names;
    for (std::string_view pair : SplitList(element, ';')) {
      size_t equals = pair.find('=');
      if (equals == std::string_view::npos || equals == 0) return std::nullopt;
      std::string_view name = pair.substr(0, equals);
      std::string_view value = pair.substr(equals + 1);
      for (char c : name) {
        if (!IsTokenCharacter(c)) return std::nullopt;
      }
      for (std::string_view earlier : names) {
        if (EqualsIgnoreAsciiCase(earlier, name)) return std::nullopt;
      }
      names.push_back(name);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      } else if (value.find('"') != std::string_view::npos) {
        return std::nullopt;
      }
      if (value.empty()) return std::nullopt;
      if (EqualsIgnoreAsciiCase(name, "for")) hop.node = value;
      if (EqualsIgnoreAsciiCase(name, "proto")) hop.proto = value;
      if (EqualsIgnoreAsciiCase(name, "host")) hop.host = value;
    }
    hops.push_back(hop);
  }
  return hops;
}

// The items of the X-Forwarded list named name (every such header joined into joined),
// into items. False when one of them is empty.
bool ReadList(const HeaderList& headers, std::string_view name, std::string& joined,
              std::vector<std::string_view>& items) {
  std::optional<std::string> list = Joined(headers, name);
  if (!list) return true;
  joined = std::move(*list);
  items = SplitList(joined, ',');
  for (std::string_view item : items) {
    if (item.empty()) return false;
  }
  return true;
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
                                              const std::vector<Network>& trusted,
                                              ForwardedHeader kind) {
  ForwardedRequest request{peer, {}, {}, {}};
  if (!IsTrusted(peer, trusted)) return request;
  request.client.reset();  // until a proxy names it

  std::vector<Hop> hops;
  // The hops and items below point into these texts.
  std::string forwarded, for_text, proto_text, host_text, port_text;
  std::vector<std::string_view> for_list, proto_list, host_list, port_list;
  if (kind == ForwardedHeader::kForwarded) {
    if (std::optional<std::string> joined = Joined(headers, "Forwarded")) {
      forwarded = std::move(*joined);
      std::optional<std::vector<Hop>> parsed = ParseForwardedHeader(forwarded);
      if (!parsed) return std::nullopt;
      hops = std::move(*parsed);
    }
  } else {
    if (!ReadList(headers, "X-Forwarded-For", for_text, for_list) ||
        !ReadList(headers, "X-Forwarded-Proto", proto_text, proto_list) ||
        !ReadList(headers, "X-Forwarded-Host", host_text, host_list) ||
        !ReadList(headers, "X-Forwarded-Port", port_text, port_list)) {
      return std::nullopt;
    }
    for (std::string_view node : for_list) hops.push_back({node, {}, {}});
  }

  // The client: right to left, the first node that is not a trusted proxy. A proxy on
  // the way that did not name the node it heard from leaves the client unknown: what
  // stands left of its element may come from the client itself.
  const Hop* chosen = nullptr;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    chosen = &*hop;
    if (hop->node.empty()) {
      request.client.reset();
      break;
    }
    std::optional<IpAddress> node = ParseNode(hop->node);
    if (!node) return std::nullopt;
    request.client = *node;
    if (!IsTrusted(*node, trusted)) break;
  }

  // X-Forwarded-Proto, -Host and -Port describe the request that reached the nearest
  // proxy; a Forwarded element the request that reached the proxy that wrote it.
  Hop described;
  if (kind == ForwardedHeader::kForwarded) {
    if (chosen != nullptr) described = *chosen;
  } else {
    if (!proto_list.empty()) described.proto = proto_list.back();
    if (!host_list.empty()) described.host = host_list.back();
  }
  if (!described.proto.empty()) {
    request.https = ParseScheme(described.proto);
    if (!request.https) return std::nullopt;
  }
  if (!described.host.empty()) {
    if (!IsValidHostHeader(described.host)) return std::nullopt;
    request.host = std::string(described.host);
  }
  if (!port_list.empty()) {
    request.port = ParsePort(port_list.back());
    if (!request.port) return std::nullopt;
  }
  return request;
}

}  // namespace lumo::host
