#include "frame/request_origin.h"

#include "util/text.h"

namespace lumo {
namespace {

// Whether host ends in ":" and digits after a host name or a bracketed IPv6 address.
bool HostEndsInPort(const std::string& host) {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || colon + 1 == host.size()) return false;
  for (size_t i = colon + 1; i < host.size(); ++i) {
    if (host[i] < '0' || host[i] > '9') return false;
  }
  std::string_view name(host.data(), colon);
  return name.find(':') == std::string_view::npos || (!name.empty() && name.back() == ']');
}

}  // namespace

std::string RequestOrigin(TWebRequest& request) {
  const int32_t port = request.ServerPort();
  const std::string host = request.Host();
  // A request that came over TLS gets links over TLS, whatever its port.
  const bool secure = port == 443 || EqualsIgnoreAsciiCase(request.GetFieldByName("HTTPS"), "on");
  const bool default_port = port == (secure ? 443 : 80);
  const std::string suffix = default_port || HostEndsInPort(host) ? "" : ":" + std::to_string(port);
  return (secure ? "https://" : "http://") + host + suffix;
}

}  // namespace lumo
