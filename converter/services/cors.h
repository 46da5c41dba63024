// Cross-origin reads of the image service and the manifests. Without the "corsorigins"
// setting no answer carries a CORS header, so a web page of another origin cannot read
// the documents through a browser; with it, an answer to a request whose Origin the
// setting allows carries Access-Control-Allow-Origin ("*" when it allows every origin,
// else the origin itself with "Vary: Origin"), and OPTIONS preflights are answered.
// Pure functions.
#pragma once

#include <string_view>

#include "converter/services/reply.h"
#include "settings/settings.h"

namespace lumo::converter {

// Whether the settings open the service to other origins at all.
bool CorsEnabled(const Settings& settings);

// Whether corsorigins allows a page of this origin ("*" allows every one).
bool OriginAllowed(const Settings& settings, std::string_view origin);

// Adds the CORS headers of an answer to a request with this Origin header (empty: none).
void AddCorsHeaders(PictureReply& reply, const Settings& settings, std::string_view origin);

// The answer to an OPTIONS request: with corsorigins set, 204 with the preflight's
// headers when the origin is allowed (without them otherwise, which the browser takes as
// a refusal); without it, 405 as for any method other than GET and HEAD.
// request_headers: the preflight's Access-Control-Request-Headers.
PictureReply OptionsReply(const Settings& settings, std::string_view origin,
                          std::string_view request_headers);

}  // namespace lumo::converter
