// The addresses the viewer builds from a request: its origin (scheme, host and port)
// and the converter's base address. Pure functions of the request's variables.
#pragma once

#include <string>

#include "frame/web_request.h"

namespace lumo {

// "https://" + Host + ":" + port for a request that came over TLS (the HTTPS variable
// is "on") or on port 443, otherwise "http://" + Host + ":" + port; the port is left out
// when it is the scheme's own (443, 80) or when Host already ends in a port.
std::string RequestOrigin(TWebRequest& request);

// The converter's base address: origin + URL + "/", with the first "lumoweb.dll"
// (letter case aside) replaced by "pixconv.exe". Ends with "/".
std::string BuildUrlStem(TWebRequest& request);

}  // namespace lumo
