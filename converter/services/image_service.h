// The image service of the IIIF Image API 3.0 (level 2) over the stored files: one image
// per page of a stored file, named by a page identifier (converter/services/iiif_identifier.h),
// below the converter's mount:
//   iiif/3/{identifier}                 303 to its info.json
//   iiif/3/{identifier}/info.json       the image's description
//   iiif/3/{identifier}/{region}/{size}/{rotation}/{quality}.{format}
//   iiif/3/lookup?filename=…&page=N&Security=…   303 to the info.json of a list-page link
// Files are confined to the image roots exactly as pictures are; on port 443 an image
// request needs a valid security code for the file's name in its identifier, or a grant
// (converter/access/request_access.h), while info.json is answered to anyone and lists
// the services of the access flow (converter/services/auth_services.h). Pages are decoded once
// into the page cache (converter/pages/page_cache.h) and every image is cut from there.
// info.json claims level 2 when the settings open the service to other origins
// (converter/services/cors.h), which level 1 and 2 require, and level 0 with the features
// of level 2 listed otherwise. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "converter/access/request_access.h"
#include "converter/services/iiif_request.h"
#include "converter/services/reply.h"
#include "settings/settings.h"

namespace lumo::converter {

// The limits of an image of width x height pixels: at most its own size along each side
// (so "^" enlarges a region up to the image's full size, never past it), at most 16383
// pixels a side, and at most as many pixels as a picture.
ImageServiceLimits ServiceLimits(std::uint32_t width, std::uint32_t height);

struct ServiceRequest {
  std::string base;  // the converter's public address: scheme, host, port and mount
  std::string path;  // the path below "{mount}/iiif/3/"
  int port = 0;      // 443 requires codes
  std::string accept, if_none_match, if_modified_since;
  std::string filename, page, security;  // the lookup's fields
  bool head = false;  // HEAD: an image's headers without decoding it, and no body
  std::string accept_encoding;
};

PictureReply ServeImageService(const ServiceRequest& request, RequestAccess& access,
                               const Settings& settings);

// The address of a page's image service: base + "/iiif/3/" + identifier.
std::string ImageServiceAddress(const std::string& base, const std::string& identifier);

}  // namespace lumo::converter
