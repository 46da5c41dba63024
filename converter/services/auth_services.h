// The services of the IIIF Authorization Flow API 2.0 that info.json lists on port 443,
// below the converter's mount:
//   iiif/auth/probe/{identifier}          whether this request may see the image: always
//                                         200, the answer in "status" (200 or 401), with a
//                                         heading and a note a viewer can show
//   iiif/auth/token?messageId=…&origin=…  an HTML page that posts an access token for the
//                                         request's grants (AuthAccessToken2), or why there
//                                         is none (AuthAccessTokenError2), to origin
//   iiif/auth/logout                      ends the grants of this mount in this browser
// Access itself is "external": it comes from the intranet portal's link, whose code makes
// a grant (converter/access/request_access.h); a viewer has no page to open for it. The
// token is posted only to the converter's own origin and those corsorigins allows. Safe
// from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "converter/access/request_access.h"
#include "converter/services/reply.h"
#include "settings/settings.h"

namespace lumo::converter {

inline constexpr char kAuthContext[] = "http://iiif.io/api/auth/2/context.json";

// The "service" of an image's info.json: its probe service, with the access service and
// that one's token and logout services. base: the converter's public address.
nlohmann::ordered_json AuthServices(const std::string& base, const std::string& identifier);

struct AuthRequest {
  std::string path;        // below "{mount}/iiif/auth/"
  std::string own_origin;  // the converter's own origin: scheme, host and port
  std::string message_id, origin;  // the token service's fields
};

PictureReply ServeAuth(const AuthRequest& request, RequestAccess& access, const Settings& settings);

}  // namespace lumo::converter
