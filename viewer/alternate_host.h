// Which host an alternate installation's address (an "alt" field of the list page, as
// the query decodes it) sends the browser to, read as a browser reads a redirect
// target: "\" taken for "/", leading blanks and control bytes dropped. A relative
// address ("/second/", "second/") stays on this host. Pure functions; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::viewer {

// The host, in lower case and without user or port, of an address that leaves this host
// ("//host/…", "scheme://host/…"); empty for an address with a scheme but no readable
// host; nothing for a relative address.
std::optional<std::string> AlternateHost(std::string_view address);

// Whether the list page may redirect to the address when the settings' "alternates"
// names the allowed hosts: a relative address always, another host only when listed
// (letter case aside).
bool IsAllowedAlternate(std::string_view address, const std::vector<std::string>& hosts);

}  // namespace lumo::viewer
