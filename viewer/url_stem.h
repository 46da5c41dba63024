// The converter's base address as the viewer builds it from a request. A pure function
// of the request's variables.
#pragma once

#include <string>

#include "frame/request_origin.h"
#include "frame/web_request.h"

namespace lumo::viewer {

// The converter's base address: origin + URL + "/", with the first "lumoweb.dll"
// (letter case aside) replaced by "pixconv.exe". Ends with "/".
std::string BuildUrlStem(TWebRequest& request);

}  // namespace lumo::viewer
