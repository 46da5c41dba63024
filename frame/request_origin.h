// The origin (scheme, host and port) of a request, as the links an extension writes for
// it start. A pure function of the request's variables.
#pragma once

#include <string>

#include "frame/web_request.h"

namespace lumo {

// "https://" + Host + ":" + port for a request that came over TLS (the HTTPS variable
// is "on") or on port 443, otherwise "http://" + Host + ":" + port; the port is left out
// when it is the scheme's own (443, 80) or when Host already ends in a port.
std::string RequestOrigin(TWebRequest& request);

}  // namespace lumo
